#!/usr/bin/env bash
# The generated bash completion of qorvemo, driven as bash drives it at a Tab: COMP_WORDS and
# COMP_CWORD set, _qorvemo called, COMPREPLY read.
set -u
# shellcheck source=/dev/null
source "$1"
failed=0

check() {  # check EXPECTED WORD... (the last word is the one being completed)
  local expected=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _qorvemo
  local got="${COMPREPLY[*]}"
  if [[ $got != "$expected" ]]; then
    echo "FAIL: qorvemo ${*:2}<Tab> gave '$got', expected '$expected'"
    failed=1
  fi
}

cd "$(mktemp -d)" || exit 1
touch image.vfw notes.txt site.json

check "set-pin set-channel set-configurator-pin set-configurator-channel settings" qorvemo se
check "kill-loggings" qorvemo --port /tmp/x ki
check "--version --verbose" qorvemo --ver
# a command's own options, and the global ones after it
check "--restart-wait" qorvemo flash image.vfw --res
check "--advanced" qorvemo settings 0012ab34 --adv
check "--trace" qorvemo scan --tr
# the fields --set takes, written ones only (the sensor's defaults are never written)
check "right_enable= right_sensitivity=" qorvemo settings 0012ab34 --set right_
check "" qorvemo settings 0012ab34 --set nonsense
# files where the command takes one, nothing where it takes an address
check "image.vfw" qorvemo flash im
check "image.vfw" qorvemo firmware-info im
check "" qorvemo identify im
check "notes.txt" qorvemo log 0012ab34 --file no
# a command with commands under it: theirs first, then their options and files
check "save" qorvemo profile s
check "--dry-run" qorvemo profile apply site.json --dry
check "site.json" qorvemo profile apply si
check "--force" qorvemo undo 0012ab34 --fo
check "push pull" qorvemo ledger p
check "pull" qorvemo --site north ledger pul
exit $failed
