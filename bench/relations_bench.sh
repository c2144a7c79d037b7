#!/usr/bin/env bash
# A related record changed while relational-update actions run, on a table of 5,000
# customers keyed by its primary key: by the one UPDATE the runtime sends on a
# connection and by a read, change and write, against a plain libpq UPDATE round trip
# in the same run (velora_relations_bench interleaves them round by round). The server
# is a throwaway PostgreSQL 15 cluster with its default durability settings (fsync on),
# on loopback. Everything runs twice: as the scheduler places it, then with the client
# and the server's backend pinned to one CPU (taskset -c 0). Report the ratios.
#
# Usage: bench/relations_bench.sh [BUILD_DIR]   (a release tree; default: build)
# Environment: VELORA_BENCH_ROWS (default 5000), VELORA_BENCH_ROUNDS (default 3; the
# best round of each case is reported), VELORA_BENCH_SYNC (default on; off starts the
# server with synchronous_commit off, so that the statements rather than the flush of
# each commit are measured).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
bench="$build/bench/velora_relations_bench"
rows="${VELORA_BENCH_ROWS:-5000}"
sync="${VELORA_BENCH_SYNC:-on}"
rounds="${VELORA_BENCH_ROUNDS:-3}"
pg_bin="${VELORA_PG_BIN:-/usr/lib/postgresql/15/bin}"
[ -x "$bench" ] || { echo "relations_bench.sh: $bench is missing; build the release tree first" >&2; exit 1; }
[ -x "$pg_bin/initdb" ] || { echo "relations_bench.sh: no PostgreSQL server in $pg_bin" >&2; exit 1; }

source "$root/bench/pg_bench_server.sh"
pg_bench_start relbench "synchronous_commit=$sync"
echo "loading $rows rows..."
"${psql[@]}" -d velora_bench <<SQL
CREATE TABLE cust (k integer PRIMARY KEY, total integer NOT NULL);
INSERT INTO cust SELECT g, 0 FROM generate_series(1, $rows) AS g;
VACUUM ANALYZE cust;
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
  "${run[@]}" "$bench" "$rows" "$rounds"
done
