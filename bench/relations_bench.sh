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

as_owner() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }

work="$(mktemp -d /tmp/velora-relbench.XXXXXX)"
mkdir -p "$work/data" "$work/socket" "$work/run"
[ "$(id -u)" -eq 0 ] && chown -R postgres: "$work"
chmod 700 "$work"
cleanup() {
  as_owner "$pg_bin/pg_ctl" -D "$work/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
as_owner "$pg_bin/initdb" -D "$work/data" -U velora --auth=trust -E UTF8 >"$work/initdb.log" 2>&1
as_owner "$pg_bin/pg_ctl" -D "$work/data" -l "$work/server.log" -w -t 60 \
  -o "-c listen_addresses=127.0.0.1 -c synchronous_commit=$sync -p $port -k $work/socket" start >/dev/null
export PGPORT="$port" VELORA_PGHOST=127.0.0.1 VELORA_PGUSER=velora VELORA_PGDATABASE=velora_bench
psql=("$pg_bin/psql" -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -U velora)
"${psql[@]}" -d postgres -c "CREATE DATABASE velora_bench"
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
