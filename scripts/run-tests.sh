#!/usr/bin/env bash
# Builds the library and every test, then runs the tests with CTest (install_use among them:
# an installed copy and an application of the README's Use section built against it).
# CORVEL_BUILD_DIR (default build) and CORVEL_SANITIZE=ON (address + undefined) choose the build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test

build_dir="${CORVEL_BUILD_DIR:-build}"
sanitize="${CORVEL_SANITIZE:-OFF}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVEL_SANITIZE="$sanitize" \
      -DCORVEL_FRAGMENTS="" -DCORVEL_BUILD_TESTS=ON
cmake --build "$build_dir" -j "$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
