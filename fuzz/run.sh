#!/usr/bin/env bash
# One bounded fuzz run: run.sh <build-fuzz folder> <driver> <seconds>
# New inputs go to <build>/corpus/<driver>, crashes and hangs to
# <build>/artifacts/<driver>/, the fuzzer's output to <build>/logs/<driver>.log.
# The committed seeds (fuzz/corpus/<driver>) are read, never written.
# The run goes on past a crash, a hang or running out of memory (in a child
# process, which libFuzzer restarts), so that one known fault does not hide
# the next; each such input is kept.
set -euo pipefail
build="$1" driver="$2" seconds="$3"
here="$(cd "$(dirname "$0")" && pwd)"
seeds="$here/corpus/$driver"
# Tokens of the driver's input, which random mutation alone finds slowly.
dict=()
case "$driver" in
    table) dict=(-dict="$here/dict/html.dict") ;;
    board | open | fragment | bee) dict=(-dict="$here/dict/records.dict") ;;
esac
mkdir -p "$build/corpus/$driver" "$build/artifacts/$driver" "$build/logs"
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:handle_abort=1"
export UBSAN_OPTIONS="print_stacktrace=1"
export QT_QPA_PLATFORM=offscreen TAVOLIX_RHI_API=null
exec "$build/fuzz/fuzz_$driver" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 \
    -malloc_limit_mb=6144 -max_len=65536 -print_final_stats=1 \
    -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -artifact_prefix="$build/artifacts/$driver/" "${dict[@]}" \
    "$build/corpus/$driver" "$seeds" > "$build/logs/$driver.log" 2>&1
