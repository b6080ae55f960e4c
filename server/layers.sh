#!/usr/bin/env bash
# Checks that every include of server/'s production files runs down its layers: prints each one that runs back up or
# sideways and fails, else prints nothing. Each line: a folder, then the folders (and src/base) it may include.
set -euo pipefail
cd "$(dirname "$0")"
status=0
while read -r d allowed; do
  for f in $(ls "$d"/*.[ch]pp | grep -v '_test\.cpp$'); do
    for to in $(grep -ho '^#include "[a-z]*/' "$f" | cut -d'"' -f2 | tr -d /); do
      case " $d $allowed " in *" $to "*) ;; *) echo "$f includes $to" && status=1 ;; esac
    done
  done
done <<'EOF'
common base
transport common
accounts base common
storage base common accounts
learning base common
api base common transport accounts storage learning
program base common transport accounts storage learning api
EOF
exit $status
