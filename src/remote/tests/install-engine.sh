#!/bin/sh
# Puts a fake remote-desktop engine where the shell looks for it under /opt,
# owned by root and writable by no one else, so that the shell lets pkexec
# run it. Meant as the polkit fixture's preparation step (run as root, with a
# private /opt). When run, the engine writes who it runs as ("uid N"), its
# own path and its arguments, one a line, to the file "record" beside it,
# readable by everyone.
set -eu
folder=/opt/kolva-remote-desktop
mkdir -m 755 "$folder"
cat >"$folder/kolvaremotedesktop" <<'ENGINE'
#!/bin/sh
record="${0%/*}/record"
{ echo "uid $(id -u)"; printf '%s\n' "$0" "$@"; } >"$record"
chmod 644 "$record"
ENGINE
chmod 755 "$folder/kolvaremotedesktop"
