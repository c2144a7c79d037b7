#!/usr/bin/env bash
# Builds the libFuzzer target of the expression evaluator with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs it.
#
#   scripts/fuzz.sh [SECONDS] [extra libFuzzer options...]
#
# SECONDS (default 180) bounds the run. The corpus grows in build-fuzz/corpus, seeded
# from tests/fixtures/expr_fuzz_seeds; a crash leaves its input in build-fuzz/ and
# ends the script with a failure.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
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

build="$root/build-fuzz"
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
# The libraries get coverage instrumentation; only the target links the fuzzer's main.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-O1 -g -fsanitize=fuzzer-no-link $sanitize" \
  -DVELORA_TESTS=OFF -DVELORA_BENCH=OFF -DVELORA_QT=OFF >/dev/null
cmake --build "$build" --target velora_lang velora_runtime -j "$(nproc)"
clang++ -std=c++20 -O1 -g -I. -fsanitize=fuzzer $sanitize \
  tests/fuzz/expr_eval_fuzz.cc "$build/lang/libvelora_lang.a" "$build/runtime/libvelora_runtime.a" \
  -o "$build/expr_eval_fuzz"

mkdir -p "$build/corpus"
cd "$build"
# One input is one expression text: 4 KiB covers every construct; the time-out
# catches a hang, the memory limit a runaway. No input: a read of the standard input
# stream (handle 0) must not wait.
./expr_eval_fuzz -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$@" corpus "$root/tests/fixtures/expr_fuzz_seeds" </dev/null
