#!/usr/bin/env bash
# Sets up the machine and builds the release tree in build/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELORA_TESTS=OFF >/dev/null
cmake --build build --parallel "$(nproc)"
