#!/usr/bin/env bash
# The Velora demo: a central database, two shops reached over the file protocol and a
# warehouse reached through a shared folder, set up from nothing and removed again.
#
#   scripts/demo.sh [--headless] [--keep DIR] [--help]
#
# See usage() below, or run it with --help.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

usage() {
  cat <<'EOF'
usage: scripts/demo.sh [--headless] [--keep DIR]

Sets up what is missing (scripts/setup.sh), builds the release tree in build/, and
starts a demo of its own:

  - a private PostgreSQL server on a free loopback port, with the database
    velora_demo: tables clientes, articulos (6 articles) and existencias;
  - two shops, "Tienda 1" and "Tienda 2", each a velora-termd on loopback serving its
    own folder (with --allow 127.0.0.1), and a warehouse, "Almacén", whose files lie
    in a shared folder;
  - the transfer configuration: two data sources, three processes
      1 Recibir clientes     CONNECT, DOWNLOAD(NET) CLIENTES.TXT;53, NETCLOSE
      2 Enviar artículos     CONNECT, UPLOAD(NET) ARTICULOS.TXT;52, NETCLOSE
      3 Recibir existencias  STOCK.TXT;53 (from the shared folder)
    and three terminals (the shops for processes 1 and 2, the warehouse for 3).

With a display and the console built (build/tools/veloratrans/veloratrans) it opens
the console on that configuration; close it to end the demo. Otherwise it runs every
process for its terminals with `velora process run` and prints what each run did and
what the tables and the shops' folders hold afterwards.

Everything it started (servers, database, folders) is stopped and removed when it
ends, however it ends.

  --headless   run the processes without the console, even with a display
  --keep DIR   work in DIR (made when missing; must be empty) and leave it there at
               the end, with the logs, the terminals' folders and the configuration
  --help       show this help

Environment:
  VELORA_DEMO_BUILD=TREE  use the programs of the build tree TREE as they are: no
                          set-up and no build (the test suite runs the demo this way)
EOF
}

headless=0
keep=""
while [ $# -gt 0 ]; do
  case "$1" in
    --headless) headless=1 ;;
    --keep)
      [ $# -ge 2 ] || { echo "demo.sh: --keep needs a folder" >&2; exit 2; }
      keep="$2"
      shift
      ;;
    --keep=*) keep="${1#--keep=}" ;;
    -h | --help) usage; exit 0 ;;
    *) echo "demo.sh: unknown option $1 (see scripts/demo.sh --help)" >&2; exit 2 ;;
  esac
  shift
done

say() { echo "demo: $*" >&2; }

# --- What runs: the programs of a build tree ------------------------------------------

if [ -n "${VELORA_DEMO_BUILD:-}" ]; then
  build="$(cd "$VELORA_DEMO_BUILD" && pwd)"
else
  build="$root/build"
  say "setting up and building the release tree in build/ (the first time takes a while)"
  "$root/scripts/setup.sh" >&2
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELORA_TESTS=OFF >/dev/null
  targets=(velora velora-termd)
  # grep reads the whole list: a reader that stops early would fail ninja's write.
  if ninja -C "$build" -t targets all 2>/dev/null | grep '^veloratrans:' >/dev/null; then
    targets+=(veloratrans)
  fi
  cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}" >&2
fi
velora="$build/tools/velora/velora"
termd="$build/tools/termd/velora-termd"
console="$build/tools/veloratrans/veloratrans"
for program in "$velora" "$termd"; do
  [ -x "$program" ] || { echo "demo.sh: $program is not built" >&2; exit 1; }
done

# --- The work folder and the clean-up --------------------------------------------------

if [ -n "$keep" ]; then
  mkdir -p "$keep"
  work="$(cd "$keep" && pwd)"
  if [ -n "$(ls -A "$work")" ]; then
    echo "demo.sh: $work is not empty; give a new or empty folder to --keep" >&2
    exit 2
  fi
else
  work="$(mktemp -d "${TMPDIR:-/tmp}/velora-demo.XXXXXX")"
fi

# shellcheck source=scripts/pg_service.sh
source "$root/scripts/pg_service.sh"

servers=()   # the velora-termd processes, each the leader of its own process group
console_pid=""

# shellcheck disable=SC2317  # run by the trap below
cleanup() {
  local status=$?
  set +e
  trap - EXIT INT TERM HUP
  if [ -n "$console_pid" ]; then
    kill -TERM "$console_pid" 2>/dev/null
    wait "$console_pid" 2>/dev/null
  fi
  local pid waited
  for pid in "${servers[@]}"; do
    # The group reaches the processes serving clients as well as the server.
    kill -TERM -- "-$pid" 2>/dev/null
  done
  for pid in "${servers[@]}"; do
    for ((waited = 0; waited < 50; waited++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  pg_service_stop
  if [ -z "$keep" ]; then
    rm -rf "$work"
  else
    say "the demo's folder stays: $work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# What was started, for whoever checks that it is gone again (the test suite).
state="$work/demo.state"
: >"$state"

# --- The database ------------------------------------------------------------------------

say "starting a private PostgreSQL server"
pg_service_start >&2 || { echo "demo.sh: PostgreSQL could not be started" >&2; exit 1; }
echo "pg $pg_dir" >>"$state"
export PGHOST=127.0.0.1 PGUSER=velora PGDATABASE=velora
psql_bin="$pg_bin/psql"
[ -x "$psql_bin" ] || psql_bin="psql"
db=velora_demo
"$psql_bin" -q -X -c "CREATE DATABASE $db" >/dev/null
PGCLIENTENCODING=UTF8 "$psql_bin" -q -X -v ON_ERROR_STOP=1 -d "$db" -f "$root/demo/schema.sql" >/dev/null
sql="127.0.0.1,$db,velora,"

# --- The terminals' folders and servers --------------------------------------------------

# Files move as the console's code page with CR LF line ends, as the shops write them.
to_terminal() { iconv -f UTF-8 -t CP1252 "$1" | sed 's/$/\r/' >"$2"; }
from_terminal() { iconv -f CP1252 -t UTF-8 "$1" | tr -d '\r'; }

app="$work/central"
mkdir -p "$app" "$work/logs" "$work/almacen"
for t in 1 2; do
  mkdir -p "$work/tienda$t" "$work/servidor$t/TPV/DATOS"
  to_terminal "$root/demo/terminals/tienda$t/CLIENTES.TXT" "$work/servidor$t/TPV/DATOS/CLIENTES.TXT"
done
to_terminal "$root/demo/terminals/almacen/STOCK.TXT" "$work/almacen/STOCK.TXT"

# Starts velora-termd for shop $1 on a free loopback port; sets `port`.
start_server() {
  local t="$1" out="$work/logs/termd$1.out" waited
  setsid "$termd" --root "$work/servidor$t" --listen 127.0.0.1:0 --allow 127.0.0.1 \
    --log "$work/logs/termd$t.log" >"$out" 2>&1 </dev/null &
  servers+=("$!")
  echo "termd $!" >>"$state"
  port=""
  for ((waited = 0; waited < 100; waited++)); do
    port="$(sed -n 's/^velora-termd: serving .* on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$out")"
    [ -n "$port" ] && return 0
    kill -0 "${servers[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  echo "demo.sh: velora-termd for Tienda $t did not start:" >&2
  cat "$out" >&2
  exit 1
}
say "starting velora-termd for Tienda 1 and Tienda 2"
start_server 1
port1="$port"
start_server 2
port2="$port"

# --- The configuration -------------------------------------------------------------------

: >"$app/KZCLCFIX.DAT"
printf 'sqlhost=127.0.0.1\r\ndatabase=%s\r\nuser=velora\r\npassw=\r\n' "$db" >"$app/sqlparams.dat"
# The console starts with the dictionary of its prefix from its default folder; the
# demo's files all come from the database, so the dictionary is empty.
: >"$app/KZDICC.DAT"
cat >"$work/config.txt" <<EOF
TARGETPATH_TEXT\$="Central,Oficina"
TARGETPATH_VALUE\$="$app,$app"
PROCESS_TEXT\$="Recibir clientes,Enviar artículos,Recibir existencias"
PROCESS_VALUE\$="'CONNECT,DOWNLOAD(NET) CLIENTES.TXT;53,NETCLOSE','CONNECT,UPLOAD(NET) ARTICULOS.TXT;52,NETCLOSE','STOCK.TXT;53'"
TERMINAL_TEXT\$="Tienda 1,Tienda 2,Almacén"
TERMINAL_VALUE\$="$work/tienda1,$work/tienda2,$work/almacen"
TERMINAL_DATAPATH\$="C:\\TPV\\DATOS,C:\\TPV\\DATOS,"
TERMINAL_SERVER\$="127.0.0.1:$port1,127.0.0.1:$port2,"
TERMINAL_USRPSW\$=",,"
TERMINAL_OPTIONS\$="1;2,1;2,3"
CLIENTES.TXT.FILE=clientes
ARTICULOS.TXT.FILE=articulos
STOCK.TXT.FILE=existencias
EOF
iconv -f UTF-8 -t CP1252 "$work/config.txt" >"$app/KZDorazAzev.cfg"
rm "$work/config.txt"

# --- The console, when there is a display to show it on --------------------------------

if [ "$headless" -eq 0 ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  if [ -x "$console" ]; then
    say "opening the console; the demo ends when it is closed"
    # In the background, so that a signal reaches the clean-up at once.
    # /DPATH makes the central folder the default folder (the program's own folder has
    # no dictionary); the connection form comes filled from its sqlparams.dat.
    (cd "$app" && exec "$console" "/DPATH:$app" "/sqlhost=127.0.0.1" "/database=$db" "/user=velora" "/passw=") &
    console_pid=$!
    echo "console $console_pid" >>"$state"
    status=0
    wait "$console_pid" || status=$?
    console_pid=""
    exit "$status"
  fi
  say "the console is not built ($console): running the processes without it"
fi

# --- Headless: every process for its terminals -------------------------------------------

echo "Velora demo"
echo "  database  $db, private PostgreSQL on 127.0.0.1:$PGPORT"
echo "  Tienda 1  velora-termd on 127.0.0.1:$port1 (serving $work/servidor1)"
echo "  Tienda 2  velora-termd on 127.0.0.1:$port2 (serving $work/servidor2)"
echo "  Almacén   shared folder $work/almacen"
echo
echo "Runs (velora process run --sql '$sql' --source 1 --process P --terminal T --yes)"
failed=0
for run in "1 1" "1 2" "2 1" "2 2" "3 3"; do
  read -r process terminal <<<"$run"
  status=0
  outcome="$(cd "$app" && "$velora" --log "$work/logs/velora.log" process run --sql "$sql" --source 1 \
    --process "$process" --terminal "$terminal" --yes 2>&1)" || status=$?
  echo "  $outcome"
  [ "$status" -eq 0 ] || failed=1
done

table() {
  echo
  echo "$1"
  "$psql_bin" -X -d "$db" -P footer=off -c "$2" | sed -e "/^ *$/d" -e "s/^/  /"
}
table "Table clientes, imported from the shops:" \
  "SELECT codigo, trim(nombre) AS nombre, trim(ciudad) AS ciudad FROM clientes ORDER BY codigo LIMIT 6"
table "Table existencias, imported from the warehouse's shared folder:" \
  "SELECT e.articulo, trim(a.descripcion) AS descripcion, e.cantidad
     FROM existencias e JOIN articulos a ON a.codigo = e.articulo ORDER BY e.articulo"
for t in 1 2; do
  sent="$work/servidor$t/TPV/DATOS/ARTICULOS.TXT"
  echo
  if [ -f "$sent" ]; then
    echo "Tienda $t received C:\\TPV\\DATOS\\ARTICULOS.TXT ($(wc -l <"$sent") lines; the first 3):"
    from_terminal "$sent" | head -3 | sed 's/^/  /'
  else
    echo "Tienda $t received no ARTICULOS.TXT"
  fi
done
echo
if [ "$failed" -eq 0 ]; then
  echo "Every run done."
else
  echo "Some runs failed; see above."
fi
[ -n "$keep" ] && echo "The servers' logs and the runs' session log are in $work/logs."
exit "$failed"
