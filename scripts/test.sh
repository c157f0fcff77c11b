#!/usr/bin/env bash
# Builds qVorex with AddressSanitizer and UBSan and runs the whole test suite, runs the threaded tests
# under ThreadSanitizer, then runs every fuzz target for a bounded time.
# Usage: scripts/test.sh   (FUZZ_SECONDS=0 skips the fuzzing, TSAN=0 the ThreadSanitizer run)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
jobs=$(nproc)

cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQVOREX_SANITIZE=ON -DQVOREX_BENCH=OFF
cmake --build build-test -j "$jobs"
(cd build-test && ctest --output-on-failure -j "$jobs" --timeout 600)

# Every text of the forms and the code has its Japanese translation.
resources/update-catalogue.sh --check

# The tests that run work on several threads, once more under ThreadSanitizer (TSAN=0 skips). Qt's own
# libraries are not instrumented: scripts/tsan.supp says why they are left out.
if [ "${TSAN:-1}" != 0 ]; then
  threaded="tst_parallel tst_boxchain tst_groups tst_boxfilter tst_objectsearch tst_displayrange tst_gvbase tst_livestack tst_integrate tst_liveintegration tst_gvanalysis tst_simframes tst_gvprocessing tst_simimage tst_imagehistogram"
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVOREX_TSAN=ON -DQVOREX_BENCH=OFF
  # shellcheck disable=SC2086
  cmake --build build-tsan -j "$jobs" --target $threaded
  # A few at a time: under ThreadSanitizer each test needs several times its usual memory.
  (cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/../scripts/tsan.supp" \
     ctest --output-on-failure -j "$(( jobs < 4 ? jobs : 4 ))" --timeout 600 -R "^($(echo $threaded | tr ' ' '|'))\$")
fi

fuzz_seconds=${FUZZ_SECONDS:-30}
if [ "$fuzz_seconds" -gt 0 ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVOREX_FUZZ_ONLY=ON
  cmake --build build-fuzz -j "$jobs"
  for f in build-fuzz/fuzz/*; do
    [ -x "$f" ] && [ -f "$f" ] || continue
    name=$(basename "$f")
    corpus="build-fuzz/corpus/$name"
    mkdir -p "$corpus"
    seeds="tests/fuzz/corpus/$name"
    echo "Fuzzing $name for ${fuzz_seconds}s"
    "$f" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=0 \
         "$corpus" $( [ -d "$seeds" ] && echo "$seeds" ) 2>"build-fuzz/$name.log" \
      || { tail -50 "build-fuzz/$name.log"; echo "fuzz target $name failed"; exit 1; }
    echo "$name: $(grep -Eo 'Done [0-9]+ runs' "build-fuzz/$name.log" | tail -1 || true) without a fault"
  done
fi
