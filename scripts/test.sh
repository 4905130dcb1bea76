#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the plain build, then
# the same suite under AddressSanitizer + UndefinedBehaviorSanitizer, the
# threaded tests under ThreadSanitizer, then each fuzz target briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
JOBS=${JOBS:-$(nproc)}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$JOBS"
ctest --test-dir build --output-on-failure -j "$JOBS" --timeout 300

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANE_SANITIZE=ON -DORVANE_BENCH=OFF >/dev/null
cmake --build build-asan -j "$JOBS"
# Several times slower too: half as many at once, as for ThreadSanitizer below.
UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$(( (JOBS + 1) / 2 ))" --timeout 600

# ThreadSanitizer over the tests that start threads (label "threaded"): only
# the test programs that hold them are built. Any report fails the run.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVANE_TSAN=ON >/dev/null
cmake --build build-tsan -j "$JOBS" --target orvane_threaded_tests
# Every instruction runs several times slower there: half as many at once, so
# that the tests' own time limits (a player waits a few seconds) still hold.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp" \
  ctest --test-dir build-tsan --output-on-failure -j "$(( (JOBS + 1) / 2 ))" --timeout 600 -L threaded

bash scripts/fuzz.sh
