#!/usr/bin/env bash
# Sets up the machine, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs the whole suite. Exits non-zero on any failure.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/setup.sh

build="${VELORA_TEST_BUILD:-build-asan}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELORA_SANITIZE=ON
cmake --build "$build" --parallel "$(nproc)"

# The SQL tests talk to a throwaway PostgreSQL cluster, removed again on exit.
source scripts/pg_service.sh
trap pg_service_stop EXIT
if ! pg_service_start; then
  echo "test.sh: PostgreSQL could not be started; the SQL tests will fail under CI" >&2
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 300
