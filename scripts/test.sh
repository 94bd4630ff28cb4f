#!/usr/bin/env bash
# Sets up, builds and runs every test: unit, integration and end-to-end, then
# the unit and integration tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer, and finally builds, installs and checks the
# Debian package. Headless under Xvfb when there is no display.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$top/scripts/install-dependencies.sh"

cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$top/build" -j"$jobs"
cmake -S "$top" -B "$top/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DKALVENTO_SANITIZE=ON
cmake --build "$top/build-sanitize" -j"$jobs" --target unit_tests integration_tests kalvento

# Integration tests need a display; the end-to-end tests start their own
# display and session bus per test.
headless=()
if [ -z "${DISPLAY:-}" ]; then
    headless=(xvfb-run -a -s "-screen 0 1920x1080x24")
fi

status=0
# The end-to-end cases each run a whole desktop session; they go after the
# rest, so the two groups do not starve each other of CPU.
(cd "$top/build" && "${headless[@]}" ctest -j"$jobs" -LE e2e --output-on-failure) || status=1
(cd "$top/build" && ctest -j"$jobs" -L e2e --output-on-failure) || status=1
# GLib, GTK and fontconfig keep one-time allocations for the life of the
# process, so leak detection is off; every other ASan and UBSan check is on but
# the vptr check (see CMakeLists.txt).
(cd "$top/build-sanitize" &&
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "${headless[@]}" ctest -j"$jobs" -L 'unit|integration' --output-on-failure) || status=1
# The Debian package: built, installed with apt-get, started, removed.
"$top/scripts/check-package.sh" "$top/build" || status=1
exit $status
