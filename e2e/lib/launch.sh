#!/bin/sh
# Started by WebKitWebDriver in place of the application: runs it and records its exit status for the tests.
"$QUORVIX_BIN" "$@"
status=$?
echo "$status" > "$QUORVIX_STATUS_FILE"
exit "$status"
