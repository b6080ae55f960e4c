#!/bin/sh
# Started by WebKitWebDriver in place of the application: runs it and records its standard error and exit status for
# the tests.
"$QUORVIX_BIN" "$@" 2>>"$QUORVIX_STDERR_FILE"
status=$?
echo "$status" > "$QUORVIX_STATUS_FILE"
exit "$status"
