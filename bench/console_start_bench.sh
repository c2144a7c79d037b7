#!/usr/bin/env bash
# The console's start to a shown, filled dialog (offscreen, no database connection)
# against a plain Qt dialog with the same controls and menu, and an empty QDialog, in
# the same run. Every start is a process of its own; the modes take turns, round by
# round, first as the scheduler places them, then pinned to one CPU (taskset -c 0).
# Two figures per start: the time from the program's entry to the shown dialog (in
# process), and the wall time of the whole process. The medians and their ratios are
# printed; the target is the console at most 1.5 times the plain dialog.
#
# Usage: bench/console_start_bench.sh [BUILD_DIR]   (a release tree; default: build)
# Environment: VELORA_BENCH_ROUNDS (default 30).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
bench="$build/bench/velora_console_start_bench"
rounds="${VELORA_BENCH_ROUNDS:-30}"
[ -x "$bench" ] || { echo "console_start_bench.sh: $bench is missing; build the release tree first" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
source "$root/scripts/console_demo_config.sh"
console_demo_config "$work/demo"
export QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work" XDG_CONFIG_HOME="$work/config"
unset QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE QT_SCALE_FACTOR
cd "$work/demo"

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for placement in unpinned pinned; do
  run=()
  [ "$placement" = pinned ] && run=(taskset -c 0)
  for mode in console bare empty; do : >"$work/$mode.in" && : >"$work/$mode.wall"; done
  # One start of each mode first, so that every mode meets warm file caches.
  for mode in console bare empty; do "${run[@]}" "$bench" "$mode" "$work/demo" >/dev/null 2>"$work/err"; done
  for ((i = 0; i < rounds; i++)); do
    for mode in console bare empty; do
      t0=$(date +%s%N)
      # The offscreen platform's notes on stderr are left out; a failing start shows them.
      out="$("${run[@]}" "$bench" "$mode" "$work/demo" 2>"$work/err")" || { cat "$work/err" >&2; exit 1; }
      t1=$(date +%s%N)
      echo "${out#* }" >>"$work/$mode.in"
      echo "$(( (t1 - t0) / 1000 ))" | awk '{ printf "%.3f\n", $1 / 1000 }' >>"$work/$mode.wall"
    done
  done
  echo "== $placement ($rounds starts each; medians in ms)"
  for kind in in wall; do
    c=$(median <"$work/console.$kind"); b=$(median <"$work/bare.$kind"); e=$(median <"$work/empty.$kind")
    label="entry to shown"; [ "$kind" = wall ] && label="whole process"
    awk -v l="$label" -v c="$c" -v b="$b" -v e="$e" 'BEGIN {
      printf "%-15s console %8.2f  plain dialog %8.2f  empty dialog %8.2f   console/plain %.2fx  console/empty %.2fx\n",
             l, c, b, e, c / b, c / e }'
  done
done
