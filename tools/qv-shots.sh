# shellcheck shell=bash
# Sourced by tools/qv.sh (ROOT, BUILD, JOBS, install_deps; the Windows build of
# tools/qv-windows.sh): pictures of the Qt window under Xvfb (shots) and of the Windows programs
# under Wine (windows-shots).
# shellcheck source=tools/window_ids.sh
. "$ROOT/tools/window_ids.sh"

# The Windows pictures besides: an X server for Wine and ImageMagick's import to take them.
WINDOWS_SHOTS_PACKAGES=(xvfb xauth imagemagick)

cmd_shots() {
  install_deps
  build "$BUILD"
  local link="$BUILD/shots-stick"
  "$BUILD/src/sim/qorvemo-sim" --scenario "$ROOT/scenarios/demo.json" --link "$link" >/dev/null &
  SIM_PID=$!
  trap 'kill "$SIM_PID" 2>/dev/null || true' EXIT
  for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" \
    "$BUILD/tests/gui/qorvemo-shots" "$link" "$BUILD/shots"
}

# ---- tools/qv.sh windows-shots: pictures of the Windows programs --------------------------
# Wine draws on an Xvfb screen, in a Wine virtual desktop of the same size (title bars and
# frames drawn by Wine, as on Windows, and exit codes kept: `explorer /desktop=` would swallow
# them), in a prefix of its own (build-windows/shots-prefix: the tests' prefix keeps no
# desktop). qorvemo-sim serves the stick behind COM$SHOTS_COM. Pictures go to
# build-windows/shots/NAME.png.
SHOTS_SIZE=1024x768
SHOTS_COM=30

shots_xvfb() {  # starts Xvfb on a free display, exports DISPLAY; SHOTS_XVFB_PID
  local fd_file="$SHOTS_TMP/display"
  Xvfb -displayfd 3 -screen 0 "${SHOTS_SIZE}x24" -nolisten tcp 3>"$fd_file" 2>/dev/null &
  SHOTS_XVFB_PID=$!
  for _ in $(seq 100); do [ -s "$fd_file" ] && break; sleep 0.1; done
  [ -s "$fd_file" ] || { echo "Xvfb did not start" >&2; return 1; }
  DISPLAY=":$(tr -d '\n' <"$fd_file")"
  export DISPLAY
}

shots_wine_desktop() {  # the prefix, its wineserver, and the virtual desktop in its registry
  export WINEPREFIX="$ROOT/build-windows/shots-prefix" WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  wine_server_restart
  wineboot </dev/null >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null
  wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$SHOTS_SIZE" /f >/dev/null
  # A caret that does not blink: a settled screen stays alike, and pictures repeat.
  wine reg add 'HKCU\Control Panel\Desktop' /v CursorBlinkRate /d -1 /f >/dev/null
  # Wine's own fonts (fonts-wine) where Windows keeps its fonts: this Wine finds them there
  # only, and without Marlett the caption buttons show letters, without Tahoma the dialogs are
  # set in another font than Windows uses.
  local font
  for font in marlett tahoma tahomabd; do
    [ -f "/usr/share/wine/fonts/$font.ttf" ] &&
      cp "/usr/share/wine/fonts/$font.ttf" "$WINEPREFIX/drive_c/windows/Fonts/"
  done
  # The desktop process that wineboot started has no virtual desktop; the next one reads it.
  wine_server_restart
}

shots_sim_on_com() {  # shots_sim_on_com SCENARIO: qorvemo-sim behind COM$SHOTS_COM
  local link="$WINEPREFIX/dosdevices/com$SHOTS_COM"
  if [ ! -x "$BUILD/src/sim/qorvemo-sim" ]; then
    echo "no $BUILD/src/sim/qorvemo-sim: build the Linux programs first (tools/qv.sh test)" >&2
    return 1
  fi
  rm -f "$link"
  "$BUILD/src/sim/qorvemo-sim" --scenario "$1" --link "$link" >"$SHOTS_TMP/sim.log" 2>&1 &
  SHOTS_SIM_PID=$!
  for _ in $(seq 50); do [ -e "$link" ] && return 0; sleep 0.1; done
  echo "qorvemo-sim made no link $link" >&2
  return 1
}

shots_screen_hash() { import -display "$DISPLAY" -window root -depth 8 rgb:- | md5sum; }

# shot NAME: the screen as it is now, into build-windows/shots/NAME.png.
shot() {
  import -display "$DISPLAY" -window root "$SHOTS_DIR/$1.png"
  SHOTS_LAST="$(shots_screen_hash)"
  echo "   $SHOTS_DIR/$1.png"
}

# More than one colour on the screen: something stands on the desktop (which Wine shows only
# with the first window, as one plain colour).
shots_screen_shows_something() {
  [ "$(import -display "$DISPLAY" -window root -format %k info:)" -gt 1 ]
}

# shot_when_settled NAME [SECONDS]: waits until the screen shows something, differs from the
# last picture and has stopped changing (alike for a second: a dialog that fills its page
# after showing it pauses between the two), then takes NAME. Fails when that does not happen
# within SECONDS (default 20): the state never appeared.
shot_when_settled() {
  local name="$1" end=$((SECONDS + ${2:-20})) previous="" now alike=0
  while [ $SECONDS -lt $end ]; do
    now="$(shots_screen_hash)"
    if [ "$now" = "$previous" ]; then alike=$((alike + 1)); else alike=0; fi
    if [ "$now" != "$SHOTS_LAST" ] && [ $alike -ge 4 ] && shots_screen_shows_something; then
      shot "$name"
      return 0
    fi
    previous="$now"
    sleep 0.25
  done
  echo "shot $name: the screen did not change within ${2:-20} s" >&2
  return 1
}

# What can be shown without the window: the installer's first page on the Wine desktop, and
# that a program's exit code comes through the virtual desktop.
shots_desktop_check() {
  local version setup
  version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$ROOT/build-windows/CMakeCache.txt")"
  setup="$ROOT/build-windows/qorvemo-setup-$version.exe"
  local status=0
  wine cmd /c exit 3 || status=$?
  [ "$status" = 3 ] || { echo "the virtual desktop lost an exit code: $status, not 3" >&2; return 1; }
  wine "$setup" </dev/null >/dev/null 2>&1 &
  local pid=$!
  shot_when_settled installer || { kill "$pid" 2>/dev/null; return 1; }
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# ---- the window's states --------------------------------------------------------------------
# qorvemo-configurator.exe in expert mode (the Advanced menu open from the start) on the
# simulated stick, driven from another process by window_steps.exe (tests/win32): a command
# sent by its ID, rows of the list selected, a dialog found by its caption and closed with one
# of its buttons. Each dialog is closed after its picture; Exit ends the program, with 0.

# steps ARG...: one step of window_steps.exe. Under load Wine now and then fails to start a
# program at all (it ends at once, silent): such a start is tried once more.
steps() {
  local status=0
  wine "$SHOTS_STEPS" "$@" 2>"$SHOTS_TMP/steps.err" || status=$?
  if [ "$status" -ne 0 ] && [ ! -s "$SHOTS_TMP/steps.err" ]; then
    sleep 1
    status=0
    wine "$SHOTS_STEPS" "$@" 2>"$SHOTS_TMP/steps.err" || status=$?
  fi
  cat "$SHOTS_TMP/steps.err" >&2
  return "$status"
}

# shots_window_start WINDOW: the window's program on COM$SHOTS_COM, its main window shown. A
# program that Wine ended at once without a word is started once more.
shots_window_start() {
  local attempt
  for attempt in 1 2; do
    wine "$1" "-port=COM$SHOTS_COM" -expert >"$SHOTS_TMP/window.log" 2>&1 </dev/null &
    SHOTS_WINDOW_PID=$!
    steps wait-window 30 >/dev/null && return 0
    if kill -0 "$SHOTS_WINDOW_PID" 2>/dev/null || [ -s "$SHOTS_TMP/window.log" ] ||
       [ "$attempt" = 2 ]; then
      echo "the window did not show: $(cat "$SHOTS_TMP/window.log")" >&2
      return 1
    fi
    echo "   (Wine ended the window at once without a word: once more)"
    sleep 2
  done
}

# shots_dialog COMMAND_ID CAPTION NAME CLOSE_ID [SETTLED]: opens the dialog by its command,
# takes NAME once it has settled, and closes it with its button CLOSE_ID (both numbers
# WINDOW_ID's). SETTLED "moving": a dialog that keeps changing (Logging counts the lines it
# records) is taken 3 s after it shows.
shots_dialog() {
  steps command "$1"
  steps wait-dialog "$2" 30 || return 1
  if [ "${5:-}" = moving ]; then
    sleep 3
    shot "$3"
  else
    shot_when_settled "$3" || return 1
  fi
  steps press "$2" "$4"
}

# Not blank: a picture of one or two colours shows nothing but the desktop.
shots_check_picture() {
  local colours
  colours="$(identify -format %k "$SHOTS_DIR/$1.png")"
  [ "$colours" -gt 8 ] || { echo "$1.png has $colours colours: blank" >&2; return 1; }
}

# The RF channel scan ends with its box; then the chart beside the window shows what it heard.
shots_channel_chart() {
  steps command "${WINDOW_ID[kRfChannelScan]}"
  steps wait-dialog Info 60 || return 1
  steps press Info "${WINDOW_ID[IDOK]}" || return 1
  shot_when_settled channel-chart
}

# A plan of the demo's sensors (one with a profile its sensor does not hold, one that is not
# there), opened from the Site popup and checked: the Site dialog once the check is over.
shots_site_dialog() {
  local plan="$SHOTS_TMP/plan.csv" site="Site - plan.csv"
  echo '{"format": "qorvemo-profile", "version": 1, "basic": {"right_sensitivity": 12}}' \
    >"$SHOTS_TMP/profile.json"
  printf '%s\n' "address,name,channel,profile" "10203040,pole 1 (km 2.1),0," \
    "10203041,pole 2 (km 2.4),0,profile.json" "20304050,pole 3 (km 3.0),5," \
    "30405060,pole 4 (km 3.6),12," "0a0b0c0d,pole 5 (km 4.2),12," >"$plan"
  steps command "${WINDOW_ID[kOpenSitePlan]}"
  steps wait-dialog "Open Site Plan" 30 || return 1
  steps file "Open Site Plan" "$(winepath -w "$plan")" || return 1
  steps wait-dialog "$site" 30 || return 1
  steps click "$site" "${WINDOW_ID[kSiteCheckId]}" || return 1
  steps wait-text "$site" "${WINDOW_ID[kSiteNotesId]}" "at their target" 120 || return 1
  shot_when_settled site-dialog || return 1
  steps press "$site" "${WINDOW_ID[IDCANCEL]}"
}

shots_window_states() {
  local window="$1"
  SHOTS_STEPS="$ROOT/build-windows/tests/win32/window_steps.exe"
  shots_window_start "$window" || return 1
  shot_when_settled main-window || return 1
  steps scan >"$SHOTS_TMP/lines" || return 1
  tr -d '\r' <"$SHOTS_TMP/lines" | sed 's/^/     /'
  [ -s "$SHOTS_TMP/lines" ] || { echo "Scan listed no sensor" >&2; return 1; }
  shot_when_settled main-window-sensors || return 1
  steps select 0
  # Each command waits until the one before has ended (window_steps.exe command).
  shots_dialog "${WINDOW_ID[kBasicSettings]}" "Basic Settings" basic-settings \
    "${WINDOW_ID[kIdCancel]}" || return 1
  shots_dialog "${WINDOW_ID[kAdvancedSettings]}" "Advanced Settings" advanced-settings \
    "${WINDOW_ID[kIdCancel]}" || return 1
  shots_dialog "${WINDOW_ID[kSetConfiguratorChannel]}" "Set Configurator RF Channel" \
    number-dialog "${WINDOW_ID[IDCANCEL]}" || return 1
  shots_dialog "${WINDOW_ID[kStartLogging]}" "Logging" logging "${WINDOW_ID[kEndLoggingId]}" \
    moving || return 1
  # The run ends with its box.
  steps wait-dialog Info 30 || return 1
  shot_when_settled message-box || return 1
  steps press Info "${WINDOW_ID[IDOK]}" || return 1
  shots_dialog "${WINDOW_ID[kAbout]}" "About" about "${WINDOW_ID[IDOK]}" || return 1
  shots_channel_chart || return 1
  shots_site_dialog || return 1
  steps command "${WINDOW_ID[kExit]}"
  local status=0
  wait "$SHOTS_WINDOW_PID" || status=$?
  SHOTS_WINDOW_PID=""
  [ "$status" = 0 ] || { echo "Exit ended the window with $status" >&2; return 1; }
  local name
  for name in main-window main-window-sensors basic-settings advanced-settings number-dialog \
              logging message-box about channel-chart site-dialog; do
    shots_check_picture "$name" || return 1
  done
  echo "   the window's states: 10 pictures, Exit ended the program with 0"
}

cmd_windows_shots() {
  install_deps "${WINDOWS_PACKAGES[@]}" "${WINDOWS_SHOTS_PACKAGES[@]}"
  local dir="$ROOT/build-windows"
  # The programs as tools/qv.sh windows builds them (the first time with its tests).
  if [ -f "$dir/CMakeCache.txt" ]; then
    WINEPREFIX="$dir/wineprefix" WINEDEBUG=-all cmake --build "$dir" -j"$JOBS"
  else
    cmd_windows
    wineserver -k 2>/dev/null || true
  fi
  SHOTS_DIR="$dir/shots"
  SHOTS_TMP="$(mktemp -d)"
  SHOTS_LAST=""
  SHOTS_XVFB_PID="" SHOTS_SIM_PID="" SHOTS_WINDOW_PID=""
  mkdir -p "$SHOTS_DIR"
  trap 'shots_cleanup' EXIT
  shots_xvfb
  shots_wine_desktop
  shots_sim_on_com "$ROOT/scenarios/demo.json"
  echo "== windows-shots on $DISPLAY ($SHOTS_SIZE), the stick on COM$SHOTS_COM"
  shots_desktop_check
  local window
  window="$(grep '/qorvemo-configurator\.exe$' "$dir/packaging/windows/programs.txt" || true)"
  if [ -n "$window" ]; then
    shots_window_states "$window"
  else
    echo "   (no window in this build: only the Wine desktop's check)"
  fi
}

shots_cleanup() {
  [ -n "$SHOTS_WINDOW_PID" ] && { kill "$SHOTS_WINDOW_PID" 2>/dev/null || true; }
  [ -n "$SHOTS_SIM_PID" ] && kill "$SHOTS_SIM_PID" 2>/dev/null
  [ -n "${WINEPREFIX:-}" ] && rm -f "$WINEPREFIX/dosdevices/com$SHOTS_COM"
  wineserver -k 2>/dev/null
  [ -n "$SHOTS_XVFB_PID" ] && kill "$SHOTS_XVFB_PID" 2>/dev/null
  rm -rf "$SHOTS_TMP"
  return 0
}
