#!/bin/sh
# wine_retry.sh WINE PROGRAM [ARGS...]: runs PROGRAM under WINE, as the Windows build's test
# programs are run. Under load Wine now and then fails to start a program at all: it ends at
# once, with a failing status and without a word on stdout or stderr. Such a start, and only
# such a start, is made once more. A program that ran (every test program prints its tests'
# lines) keeps its outcome, a crash or a failed assertion included.
#
# The program's output is held until it ends, to tell a silent end from one that said
# something, then passed on unchanged.
set -u
out="$(mktemp)" err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT
attempt=1
while :; do
  start=$(date +%s)
  status=0
  "$@" >"$out" 2>"$err" || status=$?
  elapsed=$(($(date +%s) - start))
  if [ "$status" -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ] && [ "$elapsed" -lt 5 ] &&
    [ "$attempt" -eq 1 ]; then
    echo "wine_retry.sh: $2 ended at once without output (status $status): started once more" >&2
    attempt=2
    sleep 1
    continue
  fi
  break
done
cat "$out"
cat "$err" >&2
exit "$status"
