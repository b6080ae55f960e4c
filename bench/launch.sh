#!/usr/bin/env bash
# Started by WebKitWebDriver in place of the browser: notes the wall-clock time right before the program under test
# replaces this shell, so start-up is timed from its exec. BENCH_WRAP (e.g. an strace command) may run it instead.
printf '%s\n' "$EPOCHREALTIME" > "$BENCH_T0_FILE"
# shellcheck disable=SC2086 # BENCH_WRAP is a command with its arguments
exec $BENCH_WRAP "$BENCH_BIN" "$@"
