#!/usr/bin/env bash
# The expression evaluator against its anchor, Python's eval, in the same run: the
# evaluator's cases (velora_expr_bench) and Python evaluating the arithmetic case
# from its text and from a compiled code object, each as the scheduler places it and
# pinned to one CPU (taskset -c 0). Figures are evaluations per second of CPU time;
# what to compare are the ratios printed at the end.
#
# Usage: bench/expr_bench.sh [BUILD_DIR]   (a release tree; default: build)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
bench="$build/bench/velora_expr_bench"
[ -x "$bench" ] || { echo "expr_bench.sh: $bench is missing; build the release tree first" >&2; exit 1; }
command -v python3 >/dev/null || { echo "expr_bench.sh: python3 is missing" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Python's eval of the same arithmetic (Python has no '!' operator; round() stands in).
anchor() {
  python3 - <<'PY'
import time
text = "1+2*3-(4/5)*6%7+round(8.25,1)-QTY*PRICE/2"
env = {"QTY": 3, "PRICE": 12.5}
code = compile(text, "<expr>", "eval")
def rate(f, n):
    f()
    t = time.process_time()
    for _ in range(n):
        f()
    return n / (time.process_time() - t)
print("text", rate(lambda: eval(text, env), 50000))
print("compiled", rate(lambda: eval(code, env), 500000))
PY
}

for mode in unpinned pinned; do
  run=()
  [ "$mode" = pinned ] && run=(taskset -c 0)
  "${run[@]}" "$bench" --benchmark_format=json --benchmark_min_time=0.5 >"$work/$mode.json"
  "${run[@]}" bash -c "$(declare -f anchor); anchor" >"$work/$mode.anchor"
done

python3 - "$work" <<'PY'
import json, sys
work = sys.argv[1]
for mode in ("unpinned", "pinned"):
    rows = json.load(open(f"{work}/{mode}.json"))["benchmarks"]
    anchor = dict(line.split() for line in open(f"{work}/{mode}.anchor"))
    text, compiled = float(anchor["text"]), float(anchor["compiled"])
    print(f"{mode}: python eval(text) {text/1e6:.3f} M/s, eval(compiled) {compiled/1e6:.3f} M/s")
    for r in rows:
        if "items_per_second" not in r:
            continue
        ips = r["items_per_second"]
        name = r.get("label") or r["name"]
        print(f"  {name:12s} {ips/1e6:6.3f} M/s  x{ips/text:6.2f} eval(text)  x{ips/compiled:5.2f} eval(compiled)"
              f"  heap/eval={r.get('heap/eval', 0):g}")
PY
