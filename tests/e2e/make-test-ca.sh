#!/usr/bin/env bash
# make-test-ca.sh DIR
# Makes a throw-away test CA and a server certificate for the platform's hosts
# (app.kolva.io, tavo.kolva.io, *.kolva.io) and for foreign.example, a site
# outside the platform, in DIR:
#   ca.pem, ca.key          the test CA
#   server.pem, server.key  the server certificate, signed by the test CA
set -euo pipefail
dir=${1:?usage: make-test-ca.sh DIR}
mkdir -p "$dir"

key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
openssl req -x509 "${key[@]}" -keyout "$dir/ca.key" -out "$dir/ca.pem" -days 7 \
  -subj "/CN=kolva test CA" \
  -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -x509 -CA "$dir/ca.pem" -CAkey "$dir/ca.key" "${key[@]}" \
  -keyout "$dir/server.key" -out "$dir/server.pem" -days 7 \
  -subj "/CN=app.kolva.io" \
  -addext "subjectAltName=DNS:app.kolva.io,DNS:tavo.kolva.io,DNS:*.kolva.io,DNS:foreign.example" \
  -addext "basicConstraints=critical,CA:FALSE" \
  -addext "keyUsage=critical,digitalSignature" \
  -addext "extendedKeyUsage=serverAuth" 2>/dev/null
