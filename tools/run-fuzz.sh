#!/usr/bin/env bash
# Runs each fuzz target of a fuzzing build for a while from a fresh seed corpus:
#   tools/run-fuzz.sh BUILD_DIR SECONDS TARGET...
# The working corpus and any finding stay in BUILD_DIR (corpus/<target>/, artifacts/); a finding makes the
# script fail.
set -euo pipefail
build=$1
seconds=$2
shift 2
mkdir -p "$build/artifacts"
status=0
for target in "$@"; do
    corpus="$build/corpus/$target"
    mkdir -p "$corpus"
    "$build/tests/fuzz/write_fuzz_corpus" "$target" "$corpus"
    echo "== $target: ${seconds}s from $(ls "$corpus" | wc -l) inputs"
    # An input costs memory in proportion to its size: one that backs more than 1 GiB, or asks the heap for
    # that much at once, is a finding. Pools it declares may take address space that is never touched.
    # Allocation failures must come back as statuses, so the allocator returns null instead of ending the
    # process.
    if ! ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$build/tests/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=1024 \
        -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" "$corpus"; then
        echo "== $target: finding in $build/artifacts/" >&2
        status=1
    fi
done
exit $status
