#!/usr/bin/env bash
# Sets up, builds and starts Kalvento with the bundled sample server.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-dependencies.sh"
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$top/build" -j"$(nproc)" --target kalvento
exec "$top/build/bundle/bin/kalvento"
