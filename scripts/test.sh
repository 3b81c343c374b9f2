#!/usr/bin/env bash
# Builds and runs every test: a warnings-as-errors build, a short run of each fuzz
# target over its seeds, then the whole suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer (but for the database end-to-end runs of the built program:
# the sender's code is under the sanitizers in its own tests against a real server, and
# the database runs one at a time).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

export QT_QPA_PLATFORM=offscreen

# The database tests' throw-away cluster (pg_virtualenv, as root always 15/regress): one
# that a killed run left behind would refuse every later one.
for marker in /etc/postgresql/*/regress/.by_pg_virtualenv; do
    [ -e "$marker" ] || continue
    version=$(basename "$(dirname "$(dirname "$marker")")")
    pg_dropcluster --stop "$version" regress 2>/dev/null || rm -rf "$(dirname "$marker")"
done
parallel=$(nproc)

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DHARVEL_WERROR=ON -DHARVEL_BENCH=ON >/dev/null
cmake --build build/release --parallel "$parallel"
ctest --test-dir build/release --output-on-failure --parallel "$parallel"

fuzz/run.sh "${HARVEL_FUZZ_SECONDS:-5}"

cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DHARVEL_WERROR=ON -DHARVEL_SANITIZE=ON >/dev/null
cmake --build build/asan --parallel "$parallel"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build/asan --output-on-failure --parallel "$parallel" \
          --exclude-regex '^(SharedRace|RaceOffice)EndToEnd\.'
