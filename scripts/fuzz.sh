#!/usr/bin/env bash
# Builds a libFuzzer target with clang, AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs it.
#
#   scripts/fuzz.sh [TARGET] [SECONDS] [extra libFuzzer options...]
#
# TARGET names tests/fuzz/TARGET_fuzz.cc: expr_eval (the default, the expression
# evaluator), script_compile (the script compiler), params_read (the parameter-file
# reader), dictionary_load (the dictionary loader), local_index (the index file of a
# local indexed file), rpc_parse (what the file protocol reads from a terminal:
# header, status line, listing), journal_parse (a line of the run journal), or fixed_record, stream_record, delimited_record (the
# transfer's external record reader and parser). SECONDS (default 180) bounds the
# run. The build folder is build-fuzz (VELORA_FUZZ_BUILD names another). The corpus
# grows in build-fuzz/corpus (build-fuzz/corpus_TARGET for targets
# other than expr_eval), seeded from tests/fixtures/<first word of TARGET>_fuzz_seeds;
# a crash leaves its input in build-fuzz/ and ends the script with a failure. The test
# build replays every seed folder (tests/CMakeLists.txt, fuzz_replay.TARGET); copy an
# input that found a fault into the seeds once it is fixed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
target="expr_eval"
if [ $# -gt 0 ] && [[ "$1" =~ ^[a-z_]+$ ]]; then
  target="$1"
  shift
fi
if [ ! -f "tests/fuzz/${target}_fuzz.cc" ]; then
  echo "fuzz.sh: no target tests/fuzz/${target}_fuzz.cc" >&2
  exit 2
fi
seconds="${1:-180}"
shift || true

# clang and the libFuzzer runtime come from Debian.
if ! command -v clang++ >/dev/null || ! compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends clang libclang-rt-dev
fi

build="${VELORA_FUZZ_BUILD:-$root/build-fuzz}"
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
# The libraries get coverage instrumentation; only the target links the fuzzer's main.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-O1 -g -fsanitize=fuzzer-no-link $sanitize" \
  -DVELORA_TESTS=OFF -DVELORA_BENCH=OFF -DVELORA_QT=OFF >/dev/null
cmake --build "$build" --target velora_app velora_transfer velora_data velora_channels velora_lang velora_runtime -j "$(nproc)"
clang++ -std=c++20 -O1 -g -I. -fsanitize=fuzzer $sanitize \
  "tests/fuzz/${target}_fuzz.cc" "$build/app/libvelora_app.a" "$build/transfer/libvelora_transfer.a" "$build/data/libvelora_data.a" "$build/channels/libvelora_channels.a" \
  "$build/lang/libvelora_lang.a" "$build/runtime/libvelora_runtime.a" -lpq $(pkg-config --libs libsodium) \
  -o "$build/${target}_fuzz"

corpus="corpus"
[ "$target" = "expr_eval" ] || corpus="corpus_$target"
seeds="$root/tests/fixtures/${target%%_*}_fuzz_seeds"
mkdir -p "$build/$corpus"
cd "$build"
# One input is one expression, script text or set of dictionary files: 4 KiB covers every
# construct; the time-out catches a hang, the memory limit a runaway. No input: a read of the standard input
# stream (handle 0) must not wait.
"./${target}_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$@" "$corpus" "$seeds" </dev/null
