#!/usr/bin/env bash
# A throwaway PostgreSQL 15 cluster for the tests.
#   source scripts/pg_service.sh; pg_service_start; ...; pg_service_stop
# The cluster lives in a temporary folder owned by the postgres user (the server
# refuses to run as root), listens on a free loopback port and on a private socket
# folder, and is removed again by pg_service_stop. Exports VELORA_PGHOST,
# VELORA_PGPORT and VELORA_PGUSER for the tests.

pg_bin="${VELORA_PG_BIN:-/usr/lib/postgresql/15/bin}"

pg_as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u postgres -- "$@"
  else
    "$@"
  fi
}

pg_service_start() {
  if [ ! -x "$pg_bin/initdb" ]; then
    echo "pg_service: no PostgreSQL server in $pg_bin" >&2
    return 1
  fi
  pg_dir="$(mktemp -d /tmp/velora-pg.XXXXXX)"
  mkdir -p "$pg_dir/data" "$pg_dir/socket"
  [ "$(id -u)" -eq 0 ] && chown -R postgres: "$pg_dir"
  chmod 700 "$pg_dir"
  local port
  port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
  pg_as_owner "$pg_bin/initdb" -D "$pg_dir/data" -U velora --auth=trust -E UTF8 >"$pg_dir/initdb.log" 2>&1 || {
    cat "$pg_dir/initdb.log" >&2
    return 1
  }
  pg_as_owner "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w -t 60 \
    -o "-c listen_addresses=127.0.0.1 -p $port -k $pg_dir/socket -c fsync=off" start >/dev/null || {
    cat "$pg_dir/server.log" >&2
    return 1
  }
  # A database named like the user, for connections that name none.
  pg_as_owner "$pg_bin/createdb" -h 127.0.0.1 -p "$port" -U velora velora || return 1
  export VELORA_PGHOST=127.0.0.1 VELORA_PGPORT="$port" VELORA_PGUSER=velora VELORA_PGSOCKET="$pg_dir/socket"
  export PGPORT="$port"
}

pg_service_stop() {
  [ -n "${pg_dir:-}" ] || return 0
  pg_as_owner "$pg_bin/pg_ctl" -D "$pg_dir/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$pg_dir"
  pg_dir=""
}
