#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it. Writing the hosts file needs
# root; without it the program says so and ends. Arguments are passed to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VORLENTIX_BUILD_DIR:-$root/build}

bash "$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORLENTIX_TESTS=OFF -DVORLENTIX_BENCH=OFF
cmake --build "$build" --parallel "$(nproc)"

if [ -x "$build/bin/vorlentix" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$build/bin/vorlentix" "$@"
fi
echo "No display or no window build: showing the list with the command-line tool." >&2
exec "$build/bin/vorlentix-cli" list
