#!/usr/bin/env bash
# Navigation steps on a table of 1,000,000 rows keyed by its primary key, against a
# plain libpq "SELECT ... ORDER BY k LIMIT 1" round trip in the same run
# (velora_sql_nav_bench interleaves them round by round). The server is a throwaway
# PostgreSQL 15 cluster with its default durability settings (fsync on), on loopback.
# Everything runs twice: as the scheduler places it, then with the client and the
# server's backend pinned to one CPU (taskset -c 0). Report the ratios.
#
# Usage: bench/sql_nav_bench.sh [BUILD_DIR]   (a release tree; default: build)
# Environment: VELORA_BENCH_ROWS (default 1000000), VELORA_BENCH_STEPS (default 20000),
# VELORA_BENCH_ROUNDS (default 3; the best round of each case is reported).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
bench="$build/bench/velora_sql_nav_bench"
rows="${VELORA_BENCH_ROWS:-1000000}"
steps="${VELORA_BENCH_STEPS:-20000}"
rounds="${VELORA_BENCH_ROUNDS:-3}"
pg_bin="${VELORA_PG_BIN:-/usr/lib/postgresql/15/bin}"
[ -x "$bench" ] || { echo "sql_nav_bench.sh: $bench is missing; build the release tree first" >&2; exit 1; }
[ -x "$pg_bin/initdb" ] || { echo "sql_nav_bench.sh: no PostgreSQL server in $pg_bin" >&2; exit 1; }

source "$root/bench/pg_bench_server.sh"
pg_bench_start navbench
echo "loading $rows rows..."
"${psql[@]}" -d velora_bench <<SQL
CREATE TABLE nav (k integer PRIMARY KEY, v varchar(20) NOT NULL, w integer NOT NULL);
INSERT INTO nav SELECT g, 'value ' || g, g % 97 FROM generate_series(1, $rows) AS g;
VACUUM ANALYZE nav;
SQL

postmaster="$(head -1 "$work/data/postmaster.pid")"
cd "$work/run"
for mode in unpinned pinned; do
  run=()
  if [ "$mode" = pinned ]; then
    # Backends are forked for each connection and inherit the postmaster's CPU set.
    taskset -a -cp 0 "$postmaster" >/dev/null
    run=(taskset -c 0)
  fi
  echo "== $mode"
  "${run[@]}" "$bench" "$steps" "$rounds"
done
