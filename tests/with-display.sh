#!/usr/bin/env bash
# Runs a command with a private Xvfb display and openbox as its window manager.
# Xvfb picks a free display itself and writes its number once it accepts
# clients, so runs side by side never race for one.
set -euo pipefail
ready=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$ready" >/dev/null 2>&1 &
xvfb=$!
wm=
trap 'kill $wm $xvfb 2>/dev/null || true; rm -f "$ready"' EXIT
for _ in $(seq 100); do [ -s "$ready" ] && break; sleep 0.05; done
[ -s "$ready" ] || { echo "with-display: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(tr -d '\n' <"$ready")"
openbox >/dev/null 2>&1 &
wm=$!
sleep 0.3
"$@"
