#!/usr/bin/env bash
# Parsing 100,000 delimited records of five fields through the transfer's reader and
# parser against its anchors (the list rules it replaced; a plain memchr split), in the
# same run, as the scheduler places it and pinned to one CPU (taskset -c 0). Prints
# records per second and the ratios.
#
# Usage: bench/record_format_bench.sh [BUILD_DIR]   (a release tree; default: build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
bench="$build/bench/velora_record_format_bench"
[ -x "$bench" ] || { echo "record_format_bench.sh: $bench is missing; build the release tree first" >&2; exit 1; }
for mode in unpinned pinned; do
  run=("$bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true --benchmark_format=csv)
  [ "$mode" = pinned ] && run=(taskset -c 0 "${run[@]}")
  "${run[@]}" 2>/dev/null | python3 -c '
import csv, sys
rows = {r["name"].split("/")[0].replace("_median", ""): float(r["items_per_second"])
        for r in csv.DictReader(l for l in sys.stdin if "," in l) if r["name"].endswith("_median")}
engine = rows["BM_RecordImportNext"]
print("%s: parser %.0f records/s; list rules %.0f (ratio %.2f); plain split %.0f (ratio %.3f)" % (
    sys.argv[1], engine, rows["BM_ListRulesAnchor"], engine / rows["BM_ListRulesAnchor"],
    rows["BM_PlainSplitAnchor"], engine / rows["BM_PlainSplitAnchor"]))
' "$mode"
done
