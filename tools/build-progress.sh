#!/usr/bin/env bash
# Builds a build directory with a short account on the console: a progress line at every tenth of the steps and
# whatever else the build prints (warnings, errors, the failing command). The whole output goes to
# BUILD_DIR/build-output.log.
#   tools/build-progress.sh BUILD_DIR [CMAKE_BUILD_ARGUMENT...]
# The exit status is the build's.
set -euo pipefail
build=$1
shift
log="$build/build-output.log"
echo "building in $build (the whole output: $log)"
set +e
cmake --build "$build" "$@" 2>&1 | tee "$log" | awk '
    # Ninja: "[12/340] Building ...";  Make: "[ 12%] Building ...".
    match($0, /^\[ *[0-9]+\/[0-9]+\] /) {
        split(substr($0, 2, RLENGTH - 3), count, "/")
        tenth = count[2] > 0 ? int(count[1] * 10 / count[2]) : 0
        if (tenth > shown) {
            shown = tenth
            printf "  %d of %d build steps done\n", count[1], count[2]
            fflush()
        }
        next
    }
    match($0, /^\[ *[0-9]+%\] /) {
        tenth = int(substr($0, 2, RLENGTH - 3) / 10)
        if (tenth > shown) {
            shown = tenth
            printf "  %d%% of the build done\n", tenth * 10
            fflush()
        }
        next
    }
    { print; fflush() }
'
exit "${PIPESTATUS[0]}"
