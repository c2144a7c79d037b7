#!/usr/bin/env bash
# End-to-end transfer benchmark: a 256 MiB file downloaded and uploaded over loopback
# with `velora rpc` against velora-termd (no slow-mode pauses), and, in the same run and
# back to back, the same file copied raw over a TCP socket with socat in 128 KiB blocks
# (-b 131072; its default 8 KiB block is a weak anchor). Everything is run twice: as the
# scheduler places it, then pinned to one CPU (taskset -c 0), since round-trip-bound
# figures swing with CPU placement on a small machine.
#
# A download flushes its file to the disk before it renames it into place, which a raw
# copy does not; the second anchor (socat+fsync) is the raw copy followed by an fsync
# of the file it wrote, inside the timed window, so that both sides do the same work.
# That is the fair anchor of a download. The server does not flush an upload, so the
# plain copy is the fair anchor of an upload.
#
# Usage: bench/rpc_transfer.sh [BUILD_DIR]
#   BUILD_DIR  a release tree holding tools/velora/velora and tools/termd/velora-termd
#              (default: build, as scripts/build.sh makes it)
# Environment: VELORA_BENCH_MIB (default 256), VELORA_BENCH_ROUNDS (default 3; the best
# round of each is reported), VELORA_BENCH_ONLY (for instance "pinned upload": only the
# placements and directions it names).
#
# Each figure is wall time from the start of the client to the end of both ends (the
# file complete on disk), files in the page cache. Ours includes what the protocol
# does besides moving bytes: the client process and its runtime session, connect and
# handshake, the checksum of the file on the sending side before the transfer, the
# checksum on the receiving side, the status line and "quit".
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
velora="$build/tools/velora/velora"
termd="$build/tools/termd/velora-termd"
mib="${VELORA_BENCH_MIB:-256}"
rounds="${VELORA_BENCH_ROUNDS:-3}"
only="${VELORA_BENCH_ONLY:-}"

for tool in "$velora" "$termd"; do
  [ -x "$tool" ] || { echo "rpc_transfer.sh: $tool is missing; build the release tree first" >&2; exit 1; }
done
command -v socat >/dev/null || { echo "rpc_transfer.sh: socat is missing (scripts/setup.sh installs it)" >&2; exit 1; }

work="$(mktemp -d)"
termd_pid=""
cleanup() {
  [ -n "$termd_pid" ] && kill "$termd_pid" 2>/dev/null && wait "$termd_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/term" "$work/local"
head -c "$((mib << 20))" /dev/urandom > "$work/local/source.bin"
cp "$work/local/source.bin" "$work/term/served.bin"
bytes="$((mib << 20))"

now() { date +%s.%N; }
free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
# Waits until something listens on 127.0.0.1:$1.
await_listen() {
  for _ in $(seq 500); do
    ss -ltnH "sport = :$1" | grep -q . && return 0
    sleep 0.01
  done
  echo "rpc_transfer.sh: nothing listens on port $1" >&2
  exit 1
}

# Starts velora-termd (pinned with "$@" as prefix, if any) and sets $port.
start_termd() {
  stop_termd
  "$@" "$termd" --root "$work/term" --listen 127.0.0.1:0 --log "$work/termd.log" > "$work/termd.out" &
  termd_pid=$!
  for _ in $(seq 500); do
    grep -q serving "$work/termd.out" 2>/dev/null && break
    sleep 0.01
  done
  port="$(sed -n 's/.*:\([0-9]*\)$/\1/p' "$work/termd.out")"
  [ -n "$port" ] || { echo "rpc_transfer.sh: velora-termd did not start" >&2; exit 1; }
}
stop_termd() {
  if [ -n "$termd_pid" ]; then
    kill "$termd_pid" 2>/dev/null || true
    wait "$termd_pid" 2>/dev/null || true
    termd_pid=""
  fi
}

# Each prints the seconds one transfer took; "$@" is the CPU-pinning prefix.
ours_download() {
  rm -f "$work/local/down.bin"
  local t0; t0="$(now)"
  "$@" "$velora" rpc "127.0.0.1:$port" get served.bin "$work/local/down.bin" > /dev/null
  local t1; t1="$(now)"
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
}
ours_upload() {
  rm -f "$work/term/up.bin"
  local t0; t0="$(now)"
  "$@" "$velora" rpc "127.0.0.1:$port" put "$work/local/source.bin" up.bin > /dev/null
  local t1; t1="$(now)"
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
}
# With "sync" as $1 the file received is flushed to the disk (fsync) before the clock
# stops.
socat_download() {
  local flush=""
  [ "${1:-}" = sync ] && { flush=1; shift; }
  rm -f "$work/local/down.bin"
  local p; p="$(free_port)"
  "$@" socat -b 131072 -u "FILE:$work/term/served.bin" "TCP-LISTEN:$p,bind=127.0.0.1,reuseaddr" &
  local server=$!
  await_listen "$p"
  local t0; t0="$(now)"
  "$@" socat -b 131072 -u "TCP:127.0.0.1:$p" "CREATE:$work/local/down.bin"
  wait "$server"
  [ -n "$flush" ] && sync "$work/local/down.bin"
  local t1; t1="$(now)"
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
}
socat_upload() {
  local flush=""
  [ "${1:-}" = sync ] && { flush=1; shift; }
  rm -f "$work/term/up.bin"
  local p; p="$(free_port)"
  "$@" socat -b 131072 -u "TCP-LISTEN:$p,bind=127.0.0.1,reuseaddr" "CREATE:$work/term/up.bin" &
  local server=$!
  await_listen "$p"
  local t0; t0="$(now)"
  "$@" socat -b 131072 -u "FILE:$work/local/source.bin" "TCP:127.0.0.1:$p"
  wait "$server"
  [ -n "$flush" ] && sync "$work/term/up.bin"
  local t1; t1="$(now)"
  awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }'
}
check() {
  cmp -s "$work/local/source.bin" "$1" || { echo "rpc_transfer.sh: $1 differs from the source" >&2; exit 1; }
}

min() { printf '%s\n' "$@" | sort -g | head -1; }
rate() { awk -v n="$bytes" -v s="$1" 'BEGIN { printf "%.0f", n / s / 1048576 }'; }

echo "rpc_transfer: ${mib} MiB over loopback, best of $rounds rounds, $(nproc) CPUs"
printf '%-9s %-9s %12s %12s %8s %18s %8s\n' placement direction "velora MiB/s" "socat MiB/s" ratio \
  "socat+fsync MiB/s" ratio
# Whether VELORA_BENCH_ONLY leaves the placement or direction $1 in (it names none of
# that kind, or this one).
wanted() {
  local kind="$2"
  case " $only " in *" $1 "*) return 0 ;; esac
  for word in $only; do
    [ "$kind" = placement ] && [[ "$word" =~ ^(unpinned|pinned)$ ]] && return 1
    [ "$kind" = direction ] && [[ "$word" =~ ^(download|upload)$ ]] && return 1
  done
  return 0
}
for placement in unpinned pinned; do
  wanted "$placement" placement || continue
  prefix=()
  [ "$placement" = pinned ] && prefix=(taskset -c 0)
  start_termd "${prefix[@]}"
  for direction in download upload; do
    wanted "$direction" direction || continue
    ours=(); raw=(); flushed=()
    for _ in $(seq "$rounds"); do
      ours+=("$("ours_$direction" "${prefix[@]}")")
      [ "$direction" = download ] && check "$work/local/down.bin" || check "$work/term/up.bin"
      raw+=("$("socat_$direction" "${prefix[@]}")")
      [ "$direction" = download ] && check "$work/local/down.bin" || check "$work/term/up.bin"
      flushed+=("$("socat_$direction" sync "${prefix[@]}")")
    done
    o="$(min "${ours[@]}")"; r="$(min "${raw[@]}")"; f="$(min "${flushed[@]}")"
    printf '%-9s %-9s %12s %12s %8.2f %18s %8.2f\n' "$placement" "$direction" "$(rate "$o")" "$(rate "$r")" \
      "$(awk -v r="$r" -v o="$o" 'BEGIN { print r / o }')" "$(rate "$f")" \
      "$(awk -v r="$f" -v o="$o" 'BEGIN { print r / o }')"
  done
  stop_termd
done
echo "ratio: velora's throughput over socat's (1.00 = as fast as a raw socket copy)"
echo "fair anchors: socat+fsync for a download (both flush the file), socat for an upload (neither does)"
