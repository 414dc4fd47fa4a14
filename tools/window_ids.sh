# shellcheck shell=bash
# Sourced by the scripts that drive the Windows window from another process (tools/qv-shots.sh,
# bench/bench_window_wine.sh): the numbers of its commands and controls, read by name from the
# headers the program is built from, so that a renumbered command still opens its own dialog.
#
#   WINDOW_ID[NAME]  the number of NAME: an enumerator of CommandId (src/app/command_ids.h:
#                    kOpenSitePlan, ...), a control of the Windows dialogs
#                    (src/win32/dialog_template.h: kSiteCheckId, ...), a button of the settings
#                    dialogs (src/app/settings_dialogs.h: kIdCancel, ...), or Windows' own
#                    IDOK and IDCANCEL (winuser.h: 1 and 2, which never change).
#
# Under `set -u` a name that is not there (renamed, or mistyped) ends the script where it is
# used instead of sending another number. Sourcing fails when a header yields no number (its
# form changed under this reader) or a name comes twice.
declare -gA WINDOW_ID=([IDOK]=1 [IDCANCEL]=2)

# window_ids_add HEADER SED_SCRIPT: the "NAME NUMBER" lines SED_SCRIPT prints from HEADER.
window_ids_add() {
  local name value found=0
  while read -r name value; do
    [ -z "${WINDOW_ID[$name]+set}" ] || { echo "$name twice among the window's ids" >&2; return 1; }
    WINDOW_ID[$name]=$value
    found=$((found + 1))
  done < <(sed -n "$2" "$1")
  [ "$found" -gt 0 ] || { echo "no id read from $1" >&2; return 1; }
}

window_ids_read() {  # window_ids_read ROOT
  # `kName = N,` between `enum class CommandId ... {` and its `};`.
  window_ids_add "$1/src/app/command_ids.h" \
    '/^enum class CommandId\b/,/^};/s/^ *\(k[A-Za-z0-9]*\) = \([0-9]*\),.*/\1 \2/p' &&
  # `inline constexpr int kName = N;`: the dialogs' controls; of the settings dialogs' header
  # only its buttons (kId...), not its layout's measures.
  window_ids_add "$1/src/win32/dialog_template.h" \
    's/^inline constexpr int \(k[A-Za-z0-9]*\) = \([0-9]*\);.*/\1 \2/p' &&
  window_ids_add "$1/src/app/settings_dialogs.h" \
    's/^inline constexpr int \(kId[A-Za-z0-9]*\) = \([0-9]*\);.*/\1 \2/p'
}

window_ids_read "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
