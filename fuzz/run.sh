#!/usr/bin/env bash
# One bounded fuzz run: run.sh <build-fuzz folder> <reader> <seconds>
# New inputs go to <build>/corpus/<reader>, crashes and hangs to
# <build>/artifacts/<reader>/, the fuzzer's output to <build>/logs/<reader>.log.
set -euo pipefail
build="$1" reader="$2" seconds="$3"
mkdir -p "$build/corpus/$reader" "$build/artifacts/$reader" "$build/logs"
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:handle_abort=1"
export UBSAN_OPTIONS="print_stacktrace=1"
exec "$build/fuzz/fuzz_$reader" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=3072 \
    -malloc_limit_mb=6144 -max_len=65536 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$reader/" \
    "$build/corpus/$reader" "$build/seeds/$reader" > "$build/logs/$reader.log" 2>&1
