# Sourced by the database benchmarks: a throwaway PostgreSQL cluster on loopback.
#
# pg_bench_start TAG [SERVER_SETTING...] (pg_bin set by the caller) makes a private work
# folder (data/, socket/, run/), starts the server on a free port with the given extra
# "-c name=value" settings (no durability setting is touched otherwise: fsync,
# synchronous_commit and full_page_writes keep their defaults), stops it and removes the
# folder when the script exits, creates the database velora_bench and leaves: $work,
# $port, the psql command in the array psql, and PGPORT / VELORA_PG* exported.
#
# pg_bench_pgloader_rate LOAD_FILE [RUNNER...] loads the table imp of velora_bench through
# pgloader's load command file $rounds times (the caller's rows, rounds, now and rate)
# and prints the best rate, or why there is none.

as_owner() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }

pg_bench_start() {
  local tag="$1"
  shift
  local settings="-c listen_addresses=127.0.0.1"
  for s in "$@"; do settings+=" -c $s"; done
  work="$(mktemp -d "/tmp/velora-$tag.XXXXXX")"
  mkdir -p "$work/data" "$work/socket" "$work/run"
  [ "$(id -u)" -eq 0 ] && chown -R postgres: "$work"
  chmod 711 "$work"
  trap 'as_owner "$pg_bin/pg_ctl" -D "$work/data" -m immediate stop >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
  port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
  as_owner "$pg_bin/initdb" -D "$work/data" -U velora --auth=trust -E UTF8 >"$work/initdb.log" 2>&1
  as_owner "$pg_bin/pg_ctl" -D "$work/data" -l "$work/server.log" -w -t 60 \
    -o "$settings -p $port -k $work/socket" start >/dev/null
  export PGPORT="$port" VELORA_PGHOST=127.0.0.1 VELORA_PGUSER=velora VELORA_PGDATABASE=velora_bench
  psql=("$pg_bin/psql" -X -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -U velora)
  "${psql[@]}" -d postgres -c "CREATE DATABASE velora_bench"
}

pg_bench_pgloader_rate() {
  local load="$1"
  shift
  if ! command -v pgloader >/dev/null; then
    echo "not installed"
    return
  fi
  local best=0 r t0 t1 n
  for _ in $(seq "$rounds"); do
    "${psql[@]}" -d velora_bench -c "TRUNCATE imp"
    t0="$(now)"
    "$@" pgloader --quiet "$load" >"$work/pgloader.log" 2>&1 || {
      echo "failed: $(tail -1 "$work/pgloader.log")"
      return
    }
    t1="$(now)"
    n="$("${psql[@]}" -d velora_bench -At -c 'SELECT count(*) FROM imp')"
    if [ "$n" != "$rows" ]; then
      echo "failed: $n of $rows records loaded"
      return
    fi
    r="$(rate "$rows" "$t0" "$t1")"
    [ "$r" -gt "$best" ] && best="$r"
  done
  echo "$best"
}
