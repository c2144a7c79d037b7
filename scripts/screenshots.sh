#!/usr/bin/env bash
# Shows every kind of window of the desktop window runtime, and the transfer console
# filled from a small demo configuration (scripts/console_demo_config.sh), on a
# virtual X display (Xvfb with the Openbox window manager, so windows have their frame
# and caption) and saves a PNG of each into docs/screenshots/ (console.png for the
# console).
#
#   scripts/screenshots.sh [OUTPUT_FOLDER]
#
# Builds the demo program in build/ (or $VELORA_SCREENSHOT_BUILD) when needed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/setup.sh

build="${VELORA_SCREENSHOT_BUILD:-build}"
out="${1:-$root/docs/screenshots}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --target velora_qtdemo
mkdir -p "$out"

# A fixed screen and resolution, and no desktop settings, so that pictures are the
# same from one machine to the next.
export QT_QPA_PLATFORM=xcb
unset QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE QT_SCALE_FACTOR
# Dialogs get a caption and a close button only, as on the operator's desktop.
wm_config="$(mktemp)"
demo="$(mktemp -d)"
trap 'rm -f "$wm_config"; rm -rf "$demo"' EXIT
source scripts/console_demo_config.sh
console_demo_config "$demo"
sed 's|<titleLayout>[A-Z]*</titleLayout>|<titleLayout>LC</titleLayout>|' /etc/xdg/openbox/rc.xml >"$wm_config"
export VELORA_WM_CONFIG="$wm_config"
xvfb-run --auto-servernum --server-args="-screen 0 1280x800x24 -dpi 96" \
  bash -c '
    openbox --config-file "$VELORA_WM_CONFIG" >/dev/null 2>&1 &
    wm=$!
    sleep 2
    status=0
    "$0" --out "$1" || status=$?
    "$0" --out "$1" --console "$2" || status=$?
    kill "$wm" 2>/dev/null || true
    exit "$status"
  ' "$build/tools/qtdemo/velora-qtdemo" "$out" "$demo"
