#!/usr/bin/env bash
# A process run for 40 terminals at once: `velora process run --terminal all` with
# --jobs 8 against --jobs 1 (the anchor, the serial run), in the same run and back to
# back. Every terminal is served by its own velora-termd on loopback and its process
# connects, downloads a file of 2,000 lines and closes (no database: the figure is the
# fan-out of runs, each a program with its own session and connection).
# Everything is run twice: as the scheduler places it, then pinned to one CPU
# (taskset -c 0), since on a small machine the figures swing with CPU placement.
#
# Usage: bench/many_terminals.sh [BUILD_DIR]
#   BUILD_DIR  a tree holding tools/velora/velora and tools/termd/velora-termd
#              (default: build, as scripts/build.sh makes it)
# Environment: VELORA_BENCH_TERMINALS (default 40), VELORA_BENCH_JOBS (default 8),
# VELORA_BENCH_ROUNDS (default 3; the best round of each is reported).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
velora="$build/tools/velora/velora"
termd="$build/tools/termd/velora-termd"
terminals="${VELORA_BENCH_TERMINALS:-40}"
jobs="${VELORA_BENCH_JOBS:-8}"
rounds="${VELORA_BENCH_ROUNDS:-3}"

for tool in "$velora" "$termd"; do
  [ -x "$tool" ] || { echo "many_terminals.sh: $tool is missing; build the tree first" >&2; exit 1; }
done

work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/app" "$work/remote" "$work/run" "$work/state"
: > "$work/app/KZCLCFIX.DAT"
for i in $(seq 2000); do printf 'A%05dCliente %-12s\r\n' "$i" "$i"; done > "$work/remote/VENTAS.TXT"

# One terminal server per terminal, as the shops have one each.
names="" folders="" empties="" servers=""
for t in $(seq "$terminals"); do
  "$termd" --root "$work/remote" --listen 127.0.0.1:0 --log "$work/termd$t.log" > "$work/termd$t.out" &
  pids+=($!)
done
for t in $(seq "$terminals"); do
  for _ in $(seq 500); do
    grep -q serving "$work/termd$t.out" 2>/dev/null && break
    sleep 0.01
  done
  port="$(sed -n 's/.*:\([0-9]*\)$/\1/p' "$work/termd$t.out")"
  [ -n "$port" ] || { echo "many_terminals.sh: velora-termd $t did not start" >&2; exit 1; }
  mkdir -p "$work/t$t"
  sep=","; [ "$t" = 1 ] && sep=""
  names+="${sep}Tienda $t"; folders+="${sep}$work/t$t"; empties+="$sep"; servers+="${sep}127.0.0.1:$port"
done
cat > "$work/app/KZDorazAzev.cfg" <<CFG
TARGETPATH_TEXT\$="Central"
TARGETPATH_VALUE\$="$work/app"
PROCESS_TEXT\$="Recibir"
PROCESS_VALUE\$="'CONNECT,DOWNLOAD(NET) VENTAS.TXT,NETCLOSE'"
TERMINAL_TEXT\$="$names"
TERMINAL_VALUE\$="$folders"
TERMINAL_DATAPATH\$="$empties"
TERMINAL_SERVER\$="$servers"
TERMINAL_USRPSW\$="$empties"
TERMINAL_OPTIONS\$="$empties"
CFG

now() { date +%s.%N; }
# The best wall time of $rounds runs with --jobs $1, prefixed by "$@" after it.
best() {
  local n="$1"; shift
  local best_s=""
  for _ in $(seq "$rounds"); do
    rm -f "$work"/t*/VENTAS.TXT
    local t0 t1
    t0="$(now)"
    (cd "$work/run" && XDG_STATE_HOME="$work/state" "$@" "$velora" --folder "$work/app" process run --source 1 \
       --process 1 --terminal all --jobs "$n" > "$work/out.txt" 2>&1) ||
      { cat "$work/out.txt" >&2; echo "many_terminals.sh: the run failed" >&2; exit 1; }
    t1="$(now)"
    grep -q "^$terminals of $terminals terminals done$" "$work/out.txt" ||
      { cat "$work/out.txt" >&2; echo "many_terminals.sh: not every terminal was done" >&2; exit 1; }
    best_s="$(echo "$t0 $t1 ${best_s:-}" | awk '{d=$2-$1; if ($3=="" || d<$3) print d; else print $3}')"
  done
  echo "$best_s"
}

echo "terminals: $terminals, rounds: $rounds (best of), $(nproc) CPUs"
for placement in unpinned pinned; do
  prefix=()
  [ "$placement" = pinned ] && prefix=(taskset -c 0)
  serial="$(best 1 "${prefix[@]}")"
  parallel="$(best "$jobs" "${prefix[@]}")"
  awk -v p="$placement" -v s="$serial" -v q="$parallel" -v j="$jobs" \
    'BEGIN { printf "%-9s --jobs 1: %6.2f s   --jobs %d: %6.2f s   serial/parallel: %.2fx\n", p, s, j, q, s/q }'
done
