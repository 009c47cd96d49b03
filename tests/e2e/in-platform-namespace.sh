#!/usr/bin/env bash
# in-platform-namespace.sh CMD...
# Runs CMD in private mount and network namespaces (so that its servers on
# port 443 never meet another test run's) in which app.kolva.io, tavo.kolva.io,
# other.kolva.io, kolva.io and foreign.example (a site outside the platform)
# resolve to 127.0.0.1 (/etc/hosts) and the system
# CA bundle (/etc/ssl/certs/ca-certificates.crt, read by libcurl/OpenSSL and by
# GnuTLS through glib-networking, so by WebKit) also trusts a fresh test CA.
# CMD finds the CA and the server certificate in $KOLVA_TEST_CA_DIR (ca.pem,
# server.pem, server.key; see make-test-ca.sh). Exits with CMD's status.
# Needs root; without it prints why and exits 77, ctest's skip code here.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bundle=/etc/ssl/certs/ca-certificates.crt

if [ $# -eq 0 ]; then
  echo "usage: in-platform-namespace.sh CMD..." >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the platform namespace needs root (a private mount namespace over /etc/hosts and $bundle); running as uid $(id -u)" >&2
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kolva-platform.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$here/make-test-ca.sh" "$work/ca"
{ cat /etc/hosts; echo "127.0.0.1 app.kolva.io tavo.kolva.io other.kolva.io kolva.io foreign.example"; } >"$work/hosts"
cat "$bundle" "$work/ca/ca.pem" >"$work/ca-certificates.crt"

export KOLVA_TEST_CA_DIR="$work/ca"
# The mounts are made inside the new namespace, so they vanish with it. The
# network namespace has only loopback; the resolver wants an address on it
# besides 127.0.0.1 before it answers from /etc/hosts.
unshare -m -n --propagation private -- bash -c '
  ip link set lo up
  ip addr add 127.0.0.2/32 dev lo
  mount --bind "$1/hosts" /etc/hosts
  mount --bind "$1/ca-certificates.crt" "$2"
  shift 2
  exec "$@"' bash "$work" "$bundle" "$@"
