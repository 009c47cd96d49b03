#!/usr/bin/env bash
# with-keyring.sh COMMAND [ARGS...]
# Runs COMMAND inside a private D-Bus session whose Secret Service is a
# gnome-keyring unlocked with a test password. HOME and the XDG folders point
# into a temporary folder, so the user's own keyring is never touched.
# COMMAND sees KOLVA_TEST_KEYRING=1; its exit status is the script's.
set -euo pipefail

if [ "${1:-}" = "--inside" ]; then
  shift
  printf 'kolva-test-password' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  # Wait until the unlocked daemon owns the Secret Service name, so that no
  # second, locked daemon gets started by bus activation.
  for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
      export KOLVA_TEST_KEYRING=1
      exec "$@"
    fi
    sleep 0.05
  done
  echo "with-keyring: the Secret Service did not come up" >&2
  exit 1
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kolva-keyring.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" XDG_DATA_HOME="$tmp/data" \
       XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- "$0" --inside "$@"
