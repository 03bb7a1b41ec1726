#!/usr/bin/env bash
# Usage: check_no_hooks.sh PROGRAM [PROGRAM_WITH_HOOKS]
# The control socket of the test hooks, and the test builds' overrides of the update server,
# its key and its authority, must not exist in a program built without them. When a program
# built with them is given too, it must show them, so the search is known to work.
set -euo pipefail
pattern='TestHooks|test_hooks|test-hooks\.sock'
if ! command -v nm >/dev/null; then echo "SKIP: nm is not installed"; exit 77; fi
symbols=$(nm -C "$1")
if grep -Eq "$pattern" <<<"$symbols" || grep -aq -e 'test-hooks.sock' -e 'TIDEWELL_TEST_UPDATE' "$1"; then
  echo "FAIL: $1 carries the test hooks"; exit 1
fi
if [ $# -ge 2 ]; then
  with_hooks=$(nm -C "$2")
  grep -Eq "$pattern" <<<"$with_hooks" || { echo "FAIL: the search finds no hooks in $2 either"; exit 1; }
  grep -aq 'TIDEWELL_TEST_UPDATE' "$2" || { echo "FAIL: the search finds no update overrides in $2 either"; exit 1; }
fi
echo "no test hooks in $1"
