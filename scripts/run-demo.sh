#!/usr/bin/env bash
# Builds and starts the demo application. Without a display it runs under Xvfb, saves a
# screenshot of the window to demo.png and quits.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build_dir="${CORVEL_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVEL_FRAGMENTS=""
cmake --build "$build_dir" -j "$(nproc)" --target corvel_grid_demo
demo="$build_dir/examples/grid/corvel_grid_demo"

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$demo" "$@"
fi
echo "No display: running the demo under Xvfb and saving a screenshot to $PWD/demo.png"
xvfb-run -a -s "-screen 0 1280x800x24" "$demo" --screenshot "$PWD/demo.png" "$@"
echo "Screenshot: $PWD/demo.png"
