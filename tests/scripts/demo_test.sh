#!/usr/bin/env bash
# scripts/demo.sh end to end on a build tree. Without a display every run is done and
# its records arrive; with one the console opens on the demo's site. Nothing the demo
# started outlives it, whether it ends on its own or is stopped half way.
#   demo_test.sh DEMO_SCRIPT BUILD_TREE
set -uo pipefail
demo="$1"
build="$2"
pg_bin="${VELORA_PG_BIN:-/usr/lib/postgresql/15/bin}"
[ -x "$pg_bin/initdb" ] || { echo "skipped: no PostgreSQL server in $pg_bin"; exit 77; }

tmp="$(mktemp -d "${TMPDIR:-/tmp}/velora-demo-test.XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Everything demo.state names must be gone: the servers' processes, the database
# server's folder and any process still using it.
check_gone() {
  local state="$1/demo.state" kind what
  [ -s "$state" ] || { fail "no $state"; return; }
  grep -q '^termd ' "$state" || fail "$state names no server"
  while read -r kind what; do
    case "$kind" in
      termd | console) ! kill -0 "$what" 2>/dev/null || fail "$kind $what still runs" ;;
      pg)
        [ ! -e "$what" ] || fail "$what is still there"
        # shellcheck disable=SC2009  # pgrep takes a pattern; this is a plain text
        ! ps -eo args= | grep -F -- "$what" | grep -v grep >/dev/null || fail "a process still uses $what"
        ;;
    esac
  done <"$state"
}

# 1. A whole run.
out="$(timeout 400 env -u DISPLAY -u WAYLAND_DISPLAY VELORA_DEMO_BUILD="$build" "$demo" --keep "$tmp/whole" \
  2>"$tmp/whole.err")"
status=$?
[ "$status" -eq 0 ] || { fail "the demo ended with $status"; cat "$tmp/whole.err"; }
for want in \
  "process Recibir clientes, terminal Tienda 1: done" \
  "process Recibir clientes, terminal Tienda 2: done" \
  "process Enviar artículos, terminal Tienda 1: done" \
  "process Enviar artículos, terminal Tienda 2: done" \
  "process Recibir existencias, terminal Almacén: done" \
  "C10001 | Ana García   | Madrid" \
  "C20002 | Núria Soler  | Figueres" \
  "A00003   | Café molido 250 g   |      210" \
  "Tienda 2 received C:\\TPV\\DATOS\\ARTICULOS.TXT (6 lines" \
  '"A00003","Café molido 250 g",2.85'; do
  grep -qF -- "$want" <<<"$out" || fail "the summary lacks: $want"
done
# The records went through the shops' servers, which allowed the console's address.
grep -q 'send C:\\TPV\\DATOS\\CLIENTES.TXT -> 0' "$tmp/whole/logs/termd1.log" ||
  fail "Tienda 1's server sent no CLIENTES.TXT"
grep -q 'recv C:\\TPV\\DATOS\\ARTICULOS.TXT -> 0' "$tmp/whole/logs/termd2.log" ||
  fail "Tienda 2's server received no ARTICULOS.TXT"
check_gone "$tmp/whole"
[ "$failures" -eq 0 ] || echo "$out"

# 2. Stopped as soon as both servers run: the clean-up still stops everything.
env -u DISPLAY -u WAYLAND_DISPLAY VELORA_DEMO_BUILD="$build" "$demo" --keep "$tmp/stopped" >/dev/null 2>"$tmp/stopped.err" &
pid=$!
for ((waited = 0; waited < 3000; waited++)); do
  [ "$(grep -c '^termd ' "$tmp/stopped/demo.state" 2>/dev/null)" = 2 ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$pid" 2>/dev/null
for ((waited = 0; waited < 600; waited++)); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  fail "the demo did not end within 60 s of SIGTERM"
  kill -KILL "$pid"
fi
wait "$pid"
status=$?
[ "$status" -eq 143 ] || { fail "the stopped demo ended with $status, not 143"; cat "$tmp/stopped.err"; }
check_gone "$tmp/stopped"

# 3. With a display and a console: the console opens on the demo's site, and the demo
# ends when it is closed. A stand-in for the console records where it was started.
mkdir -p "$tmp/tree/tools/velora" "$tmp/tree/tools/termd" "$tmp/tree/tools/veloratrans"
ln -s "$build/tools/velora/velora" "$tmp/tree/tools/velora/velora"
ln -s "$build/tools/termd/velora-termd" "$tmp/tree/tools/termd/velora-termd"
cat >"$tmp/tree/tools/veloratrans/veloratrans" <<'STANDIN'
#!/usr/bin/env bash
{ echo "cwd $PWD"; echo "args $*"; echo "port ${PGPORT:-}"; ls; } >"$STANDIN_RECORD"
STANDIN
chmod +x "$tmp/tree/tools/veloratrans/veloratrans"
STANDIN_RECORD="$tmp/console.txt" DISPLAY=:99 VELORA_DEMO_BUILD="$tmp/tree" timeout 400 "$demo" --keep "$tmp/console" \
  >"$tmp/console.out" 2>&1
status=$?
[ "$status" -eq 0 ] || { fail "the demo with a console ended with $status"; cat "$tmp/console.out"; }
record="$(cat "$tmp/console.txt" 2>/dev/null)"
for want in "cwd $tmp/console/central" "args /DPATH:$tmp/console/central /sqlhost=127.0.0.1 /database=velora_demo /user=velora /passw=" \
  "KZDorazAzev.cfg" "sqlparams.dat" "KZDICC.DAT"; do
  grep -qF -- "$want" <<<"$record" || fail "the console was not started with: $want ($record)"
done
grep -q '^port [0-9]' <<<"$record" || fail "the console was not told the database's port ($record)"
grep -q "process .*: done" "$tmp/console.out" && fail "the processes ran although the console opened"
check_gone "$tmp/console"

[ "$failures" -eq 0 ] && echo "demo: every check held"
exit $((failures > 0))
