#!/usr/bin/env bash
# The apply phase of an import (the records waiting in the temporary import file go
# into a table through the bulk insert) against its anchors in the same run, on a
# throwaway PostgreSQL 15 cluster with its default durability (fsync on, as in
# production; the test server runs without): `psql \copy` of the same records from a
# text file, a naive loop of one autocommit INSERT per record through libpq, and
# pgloader when it is installed. Then the apply's peak resident set for 10,000 and
# 1,000,000 records, which must not grow with the records. Everything runs twice: as
# the scheduler places it, then with the client and the server's backends pinned to
# one CPU (taskset -c 0). Report the ratios.
#
# Usage: bench/import_apply_bench.sh [BUILD_DIR]   (a release tree; default: build)
# Environment: VELORA_BENCH_ROWS (default 100000), VELORA_BENCH_ROUNDS (default 3; the
# best round of each case is reported), VELORA_BENCH_NAIVE_ROWS (default 10000: the
# naive loop pays one disk flush per row), VELORA_BENCH_RSS (default "10000 1000000";
# empty to skip).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
bench="$build/bench/velora_import_apply_bench"
rows="${VELORA_BENCH_ROWS:-100000}"
rounds="${VELORA_BENCH_ROUNDS:-3}"
naive_rows="${VELORA_BENCH_NAIVE_ROWS:-10000}"
rss_rows="${VELORA_BENCH_RSS-10000 1000000}"
pg_bin="${VELORA_PG_BIN:-/usr/lib/postgresql/15/bin}"
[ -x "$bench" ] || { echo "import_apply_bench.sh: $bench is missing; build the release tree first" >&2; exit 1; }
[ -x "$pg_bin/initdb" ] || { echo "import_apply_bench.sh: no PostgreSQL server in $pg_bin" >&2; exit 1; }

source "$root/bench/pg_bench_server.sh"
pg_bench_start importbench
"${psql[@]}" -d velora_bench -c "CREATE TABLE imp (code varchar(10) PRIMARY KEY, name varchar(30), qty integer,
  price numeric(12,2), day date)"
echo "fsync: $("${psql[@]}" -d velora_bench -At -c 'SHOW fsync')"

data="$work/run/imp.txt"
"$bench" gen "$rows" "$data"

now() { date +%s.%N; }
rate() { python3 -c "print(round($1 / ($3 - $2)))"; }

# psql \copy of the file, best of the rounds: "process" as an operator runs it (process
# start, connection and commit included), "statement" the \copy alone as psql's
# \timing reports it (the apply's figure holds no connection either).
copy_rate() {
  local best=0 best_statement=0 r t0 t1 ms
  for _ in $(seq "$rounds"); do
    "${psql[@]}" -d velora_bench -c "TRUNCATE imp"
    t0="$(now)"
    ms="$("$@" "${psql[@]}" -d velora_bench -c '\timing on' -c "\\copy imp FROM '$data'" |
      awk '/^Time:/ { print $2 }')"
    t1="$(now)"
    r="$(rate "$rows" "$t0" "$t1")"
    [ "$r" -gt "$best" ] && best="$r"
    r="$(python3 -c "print(round($rows / ($ms / 1000)))")"
    [ "$r" -gt "$best_statement" ] && best_statement="$r"
  done
  echo "$best $best_statement"
}

# pgloader loads the same COPY text into the same table through a load command file; a
# run counts only when the table then holds every record (pgloader exits 0 after
# rejecting rows).
cat >"$work/run/imp.load" <<LOAD
LOAD COPY
  FROM '$data' (code, name, qty, price, day)
  INTO postgresql://velora@127.0.0.1:$port/velora_bench?imp (code, name, qty, price, day)
  WITH truncate, delimiter '\t', null '\N';
LOAD

field() { awk -v k="$1" '$1 == k { print $2 }'; }
ratio() { python3 -c "print('%.2f' % ($1 / $2))"; }

postmaster="$(head -1 "$work/data/postmaster.pid")"
cd "$work/run"
for mode in unpinned pinned; do
  run=()
  if [ "$mode" = pinned ]; then
    # Backends are forked for each connection and inherit the postmaster's CPU set.
    taskset -a -cp 0 "$postmaster" >/dev/null
    run=(taskset -c 0)
  fi
  echo "== $mode, $rows records (naive loop: $naive_rows)"
  read -r copy copy_statement <<<"$(copy_rate "${run[@]}")"
  out="$("${run[@]}" "$bench" apply "$rows" "$rounds")"
  apply="$(echo "$out" | field rows/s)"
  cpu="$(echo "$out" | field client_cpu_us_per_row)"
  one="$("${run[@]}" "$bench" onebyone "$rows" | field rows/s)"
  naive="$("${run[@]}" "$bench" naive "$naive_rows" | field rows/s)"
  loader="$(pg_bench_pgloader_rate "$work/run/imp.load" "${run[@]}")"
  printf '%-44s %8s rows/s\n' "psql \\copy (process)" "$copy"
  printf '%-44s %8s rows/s\n' "psql \\copy (statement, \\timing)" "$copy_statement"
  printf '%-44s %8s rows/s  x%s of \\copy (process), x%s (statement), x%s of naive\n' "apply (bulk insert)" \
    "$apply" "$(ratio "$apply" "$copy")" "$(ratio "$apply" "$copy_statement")" "$(ratio "$apply" "$naive")"
  printf '%-44s %8s us of the client CPU per record\n' "" "$cpu"
  printf '%-44s %8s rows/s  x%s of \\copy\n' "apply record by record (one transaction)" "$one" "$(ratio "$one" "$copy")"
  printf '%-44s %8s rows/s  x%s of \\copy\n' "naive autocommit INSERT loop (libpq)" "$naive" "$(ratio "$naive" "$copy")"
  if [[ "$loader" =~ ^[0-9]+$ ]]; then
    printf '%-44s %8s rows/s  apply x%s of pgloader\n' "pgloader" "$loader" "$(ratio "$apply" "$loader")"
  else
    printf '%-44s %s\n' "pgloader" "$loader"
  fi
done

for n in $rss_rows; do
  out="$("$bench" apply "$n" 1)"
  printf 'peak RSS of the apply, %8s records: %s kB (%s rows/s)\n' "$n" "$(echo "$out" | field maxrss_kb)" \
    "$(echo "$out" | field rows/s)"
done
