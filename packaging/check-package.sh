#!/usr/bin/env bash
# Checks a built qorvemo .deb the way Debian and the desktops will read it, then runs the
# programs from the unpacked package against the simulator. Fails on the first problem.
#   packaging/check-package.sh PACKAGE.deb VERSION
set -euo pipefail

deb="$(realpath "$1")"
version="$2"
work="$(mktemp -d)"
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "package check FAILED: $*" >&2; exit 1; }
step() { echo "== package check: $*"; }

step "contents"
dpkg-deb -x "$deb" "$work/root"
root="$work/root"
for f in usr/bin/qorvemo usr/bin/qorvemo-configurator usr/bin/qorvemo-sim \
         usr/lib/udev/rules.d/60-qorvemo.rules \
         usr/share/applications/qorvemo-configurator.desktop \
         usr/share/icons/hicolor/scalable/apps/qorvemo-configurator.svg \
         usr/share/metainfo/com.kervan.qorvemo.metainfo.xml \
         usr/share/man/man1/qorvemo.1.gz usr/share/man/man1/qorvemo-configurator.1.gz \
         usr/share/man/man1/qorvemo-sim.1.gz \
         usr/share/bash-completion/completions/qorvemo \
         usr/share/doc/qorvemo/copyright usr/share/doc/qorvemo/changelog.gz \
         usr/share/qorvemo/scenarios/demo.json; do
  [ -e "$root/$f" ] || fail "missing /$f"
done
[ "$(dpkg-deb -f "$deb" Package)" = qorvemo ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version is not $version"
dpkg-deb -f "$deb" Depends | grep -q libqt6widgets6 || fail "no computed dependency on Qt"
dpkg-deb -f "$deb" Depends | grep -q libpq5 || fail "no computed dependency on libpq (the team ledger)"
dpkg-deb -f "$deb" Depends | grep -q libcairo2 || fail "no computed dependency on cairo"
dpkg-deb -f "$deb" Depends | grep -q fonts-dejavu-core || fail "no dependency on the certificate's font"

step "lintian"
lintian --fail-on error,warning --tag-display-limit 0 "$deb"

step "desktop entry and metainfo"
desktop-file-validate "$root/usr/share/applications/qorvemo-configurator.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/com.kervan.qorvemo.metainfo.xml"

step "manual pages"
for page in "$root"/usr/share/man/man1/*.1.gz; do
  warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

step "bash completion"
bash -c "source '$root/usr/share/bash-completion/completions/qorvemo' && complete -p qorvemo" \
  >/dev/null || fail "the completion does not load"

step "the programs from the package"
bin="$root/usr/bin"
"$bin/qorvemo" --version | grep -qx "qorvemo $version (git .*)" || fail "qorvemo --version"
"$bin/qorvemo-configurator" --version | grep -qx "qorvemo-configurator $version (git .*)" ||
  fail "qorvemo-configurator --version"
"$bin/qorvemo-sim" --version | grep -qx "qorvemo-sim $version (git .*)" || fail "qorvemo-sim --version"
"$bin/qorvemo-sim" --help | grep -q -- "--scenario" || fail "qorvemo-sim --help"

link="$work/stick"
"$bin/qorvemo-sim" --scenario "$root/usr/share/qorvemo/scenarios/demo.json" --link "$link" &
sim_pid=$!
for _ in $(seq 50); do [ -e "$link" ] && break; sleep 0.1; done
[ -e "$link" ] || fail "qorvemo-sim made no link"
info="$(HOME="$work" XDG_CONFIG_HOME="$work/config" "$bin/qorvemo" --port "$link" info)" ||
  fail "qorvemo info against qorvemo-sim"
echo "$info"
[[ $info == "kervan USB-Stick ["* ]] || fail "qorvemo info printed: $info"
echo "== package check: all passed"
