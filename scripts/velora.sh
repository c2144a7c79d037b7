#!/usr/bin/env bash
# Builds what is missing and runs the velora tool with the given arguments.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/build.sh" >&2
exec "$root/build/tools/velora/velora" "$@"
