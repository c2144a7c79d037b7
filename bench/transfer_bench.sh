#!/usr/bin/env bash
# A whole transfer from the command line — `velora transfer run`, process start, schema
# load, reading and parsing, the temporary file and the apply in one unit of work —
# against its anchors in the same run, on a throwaway PostgreSQL 15 cluster with its
# default durability (fsync on, as in production; the test server runs without):
# - import of N delimited records (five fields: text key, quoted text with commas and
#   quotes, integer, numeric, date) into an empty table, against `psql \copy ... CSV`
#   of the same file, a naive autocommit INSERT loop through libpq
#   (velora_import_apply_bench naive) and pgloader (a load command file) when it is
#   installed;
# - the apply phase alone of N records through the application's apply hook (hook slot
#   21) and through the engine's own bulk apply, against the same anchors;
# - export of that table to a delimited file, against
#   `psql \copy (SELECT ... ORDER BY code) TO ... CSV`;
# - peak resident set of an import of 10,000 and 1,000,000 records (the records wait in
#   the temporary file, so it must not grow with them).
# Everything runs unpinned, then with the client and the server's backends on one CPU
# (taskset -c 0). Report the ratios. The server start is the one of
# bench/import_apply_bench.sh.
#
# Usage: bench/transfer_bench.sh [BUILD_DIR]   (a release tree; default: build)
# Environment: VELORA_BENCH_ROWS (default 100000), VELORA_BENCH_ROUNDS (default 3; best
# round reported), VELORA_BENCH_NAIVE_ROWS (default 5000), VELORA_BENCH_RSS (default
# "10000 1000000"; empty to skip).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
velora="$build/tools/velora/velora"
naive_bench="$build/bench/velora_import_apply_bench"
rows="${VELORA_BENCH_ROWS:-100000}"
rounds="${VELORA_BENCH_ROUNDS:-3}"
naive_rows="${VELORA_BENCH_NAIVE_ROWS:-5000}"
rss_rows="${VELORA_BENCH_RSS-10000 1000000}"
pg_bin="${VELORA_PG_BIN:-/usr/lib/postgresql/15/bin}"
[ -x "$velora" ] || { echo "transfer_bench.sh: $velora is missing; build the release tree first" >&2; exit 1; }
[ -x "$pg_bin/initdb" ] || { echo "transfer_bench.sh: no PostgreSQL server in $pg_bin" >&2; exit 1; }

source "$root/bench/pg_bench_server.sh"
pg_bench_start transferbench
chmod 777 "$work/run"
"${psql[@]}" -d velora_bench -c "CREATE TABLE imp (code varchar(10) PRIMARY KEY, name varchar(30), qty integer,
  price numeric(12,2), day date)"
echo "fsync: $("${psql[@]}" -d velora_bench -At -c 'SHOW fsync')"
source_desc="127.0.0.1,velora_bench,velora,"

# N records, comma-delimited, text in double quotes with a quote doubled (what
# `\copy ... CSV` reads as well), a NULL price as an empty field.
gen() {
  python3 - "$1" "$2" <<'EOF'
import sys
n, path = int(sys.argv[1]), sys.argv[2]
names = ['Caja', 'O\'Brien', 'Almacen, norte', 'Dice "hola"', 'L\'Hospitalet', 'Tornillo 3/8']
with open(path, 'w', newline='') as out:
    for i in range(1, n + 1):
        name = names[i % len(names)] + ' ' + str(i % 997)
        price = '' if i % 11 == 0 else '%d.%02d' % ((i * 7) % 100000, i % 100)
        day = '2024%02d%02d' % (i % 12 + 1, i % 28 + 1)
        out.write('K%07d,"%s",%d,%s,%s\n' % (i, name.replace('"', '""'), (i * 31) % 20001 - 10000, price, day))
EOF
}

data="$work/run/imp.csv"
gen "$rows" "$data"
cd "$work/run"

now() { date +%s.%N; }
rate() { python3 -c "print(round($1 / ($3 - $2)))"; }
ratio() { python3 -c "print('%.2f' % ($1 / $2))"; }
best_of() {  # best rows/s of a command run `rounds` times after a set-up command
  local setup="$1"; shift
  local best=0 r t0 t1
  for _ in $(seq "$rounds"); do
    eval "$setup"
    t0="$(now)"
    "$@" >/dev/null
    t1="$(now)"
    r="$(rate "$rows" "$t0" "$t1")"
    [ "$r" -gt "$best" ] && best="$r"
  done
  echo "$best"
}
truncate_imp='"${psql[@]}" -d velora_bench -c "TRUNCATE imp"'
import_cmd=("$velora" transfer run --sql "$source_desc" --file imp imp.csv 'IMPORT|EXTERNFILE|STREAM|DELIMITED' --batch)
export_cmd=("$velora" transfer run --sql "$source_desc" --file imp out.csv 'EXTERNFILE|STREAM|DELIMITED' --batch)

# pgloader loads the same CSV into the same table through a load command file; a run
# counts only when the table then holds every record (pgloader exits 0 after rejecting
# rows).
cat >"$work/run/imp.load" <<LOAD
LOAD CSV
  FROM '$data' (code, name, qty, price, day)
  INTO postgresql://velora@127.0.0.1:$port/velora_bench?imp (code, name, qty, price, day)
  WITH truncate, fields terminated by ',', fields optionally enclosed by '"', fields escaped by double-quote;
LOAD

# The application's apply hook (hook slot 21, what a run's transfer applies through):
# one statement and one savepoint per record inside one transaction, timed on the
# records already in the temporary import file, as the engine's own bulk apply beside
# it (velora_import_apply_bench hook / apply).
apply_rate() {
  if [ ! -x "$naive_bench" ]; then
    echo "not built"
    return
  fi
  { "$@" || true; } | awk '$1 == "rows/s" { print $2 }'
}

postmaster="$(head -1 "$work/data/postmaster.pid")"
for mode in unpinned pinned; do
  run=()
  if [ "$mode" = pinned ]; then
    # Backends are forked for each connection and inherit the postmaster's CPU set.
    taskset -a -cp 0 "$postmaster" >/dev/null
    run=(taskset -c 0)
  fi
  echo "== $mode, $rows records (naive loop: $naive_rows)"
  copy_in="$(best_of "$truncate_imp" "${run[@]}" "${psql[@]}" -d velora_bench -c "\\copy imp FROM 'imp.csv' WITH (FORMAT csv)")"
  velora_in="$(best_of "$truncate_imp" "${run[@]}" "${import_cmd[@]}")"
  [ "$("${psql[@]}" -d velora_bench -At -c 'SELECT count(*) FROM imp')" = "$rows" ] || {
    echo "transfer_bench.sh: the import did not load $rows records" >&2
    exit 1
  }
  copy_out="$(best_of true "${run[@]}" "${psql[@]}" -d velora_bench \
    -c "\\copy (SELECT * FROM imp ORDER BY code) TO 'copy_out.csv' WITH (FORMAT csv)")"
  velora_out="$(best_of true "${run[@]}" "${export_cmd[@]}")"
  naive="not built"
  if [ -x "$naive_bench" ]; then
    naive="$("${run[@]}" "$naive_bench" naive "$naive_rows" | awk '$1 == "rows/s" { print $2 }')"
  fi
  loader="$(pg_bench_pgloader_rate "$work/run/imp.load" "${run[@]}")"
  hook="$(apply_rate "${run[@]}" "$naive_bench" hook "$rows" "$rounds")"
  bulk="$(apply_rate "${run[@]}" "$naive_bench" apply "$rows" "$rounds")"
  printf '%-34s %8s rows/s\n' "psql \\copy FROM (csv)" "$copy_in"
  printf '%-34s %8s rows/s  x%s of \\copy\n' "velora transfer run (import)" "$velora_in" "$(ratio "$velora_in" "$copy_in")"
  if [[ "$naive" =~ ^[0-9]+$ ]]; then
    printf '%-34s %8s rows/s  import x%s of it\n' "naive autocommit INSERT loop" "$naive" "$(ratio "$velora_in" "$naive")"
  else
    printf '%-34s %s\n' "naive autocommit INSERT loop" "$naive"
  fi
  if [[ "$loader" =~ ^[0-9]+$ ]]; then
    printf '%-34s %8s rows/s  import x%s of it\n' "pgloader" "$loader" "$(ratio "$velora_in" "$loader")"
  else
    printf '%-34s %s\n' "pgloader" "$loader"
  fi
  for way in "apply hook (slot 21)" "own apply (bulk)"; do
    r="$hook"
    [ "$way" = "apply hook (slot 21)" ] || r="$bulk"
    if [[ "$r" =~ ^[0-9]+$ && "$naive" =~ ^[0-9]+$ ]]; then
      printf '%-34s %8s rows/s  x%s of \\copy, x%s of naive\n' "$way, apply alone" "$r" "$(ratio "$r" "$copy_in")" \
        "$(ratio "$r" "$naive")"
    else
      printf '%-34s %s\n' "$way, apply alone" "${r:-failed}"
    fi
  done
  printf '%-34s %8s rows/s\n' "psql \\copy (SELECT .. ORDER BY) TO" "$copy_out"
  printf '%-34s %8s rows/s  x%s of \\copy\n' "velora transfer run (export)" "$velora_out" "$(ratio "$velora_out" "$copy_out")"
  taskset -a -cp 0-"$(($(nproc) - 1))" "$postmaster" >/dev/null
done

for n in $rss_rows; do
  gen "$n" "$work/run/rss.csv"
  "${psql[@]}" -d velora_bench -c "TRUNCATE imp"
  kb="$( { /usr/bin/time -f '%M' "$velora" transfer run --sql "$source_desc" --file imp rss.csv \
    'IMPORT|EXTERNFILE|STREAM|DELIMITED' --batch >/dev/null; } 2>&1 | tail -1)"
  printf 'peak RSS of an import of %8s records: %s kB\n' "$n" "$kb"
done
