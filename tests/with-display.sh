#!/usr/bin/env bash
# Runs a command in a small desktop session of its own: a private Xvfb
# display, openbox as its window manager and a session bus.
#
# Xvfb picks a free display itself and writes its number once it accepts
# clients, so runs side by side never race for one. The session bus is ours,
# so no program autolaunches one on the display: an autolaunched bus lives in
# the process group of whichever program started it, and a test that ends
# that program's group would take the bus away from every other program on
# the display, which GLib answers by ending each of them (SIGTERM).
set -euo pipefail
ready=$(mktemp)
bus_dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$ready" >/dev/null 2>&1 &
xvfb=$!
wm= bus=
trap 'kill $wm $bus $xvfb 2>/dev/null || true; rm -rf "$ready" "$bus_dir"' EXIT
for _ in $(seq 100); do [ -s "$ready" ] && break; sleep 0.05; done
[ -s "$ready" ] || { echo "with-display: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(tr -d '\n' <"$ready")"
# A socket path, not an abstract one, so that tests in network namespaces of
# their own reach it too.
{ read -r DBUS_SESSION_BUS_ADDRESS; read -r bus; } < <(
  dbus-daemon --session --fork --nopidfile --address="unix:dir=$bus_dir" --print-address=1 --print-pid=1)
export DBUS_SESSION_BUS_ADDRESS
openbox >/dev/null 2>&1 &
wm=$!
sleep 0.3
"$@"
