#!/usr/bin/env bash
# Runs CTest in a build directory with a short account on the console: a progress line at every tenth of the
# tests, each failure with its output, then CTest's summary. CTest's whole console output goes to
# BUILD_DIR/Testing/ctest-output.log and every test's own output to BUILD_DIR/Testing/Temporary/LastTest.log.
#   tools/run-ctest.sh BUILD_DIR [CTEST_ARGUMENT...]
# The exit status is CTest's.
set -euo pipefail
build=$1
shift
log="$build/Testing/ctest-output.log"
mkdir -p "$build/Testing"
echo "testing in $build (the whole output: $log)"
set +e
ctest --test-dir "$build" --output-on-failure "$@" 2>&1 | tee "$log" | awk '
    # A finished test: "  12/340 Test  #7: name ....   Passed    0.01 sec".
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / {
        split($1, count, "/")
        done = count[1] + 0
        total = count[2] + 0
        failing = ($0 !~ /( Passed|\*\*\*Skipped) +[0-9.]+ sec$/)
        if (failing)
            print
        else if (total > 0 && int(done * 10 / total) > shown) {
            shown = int(done * 10 / total)
            printf "  %d of %d tests done\n", done, total
            fflush()
        }
        next
    }
    /^ *Start +[0-9]+: / { failing = 0; next }
    /tests passed, [0-9]+ tests failed out of|^No tests were found|^CMake Error/ { summary = 1 }
    summary || failing { print; fflush() }
'
status=${PIPESTATUS[0]}
exit "$status"
