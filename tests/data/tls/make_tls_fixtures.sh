#!/bin/sh
# Writes the update-check tests' certificates with the openssl command:
# a test authority, a server certificate for 127.0.0.1 it signed, and a
# second authority with its own server certificate the first never signed.
set -eu
cd "$(dirname "$0")"
days=36500
make_ca() { # name
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days $days \
    -subj "/CN=Lumora $1 test authority" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign"
}
make_server() { # name authority
  openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=127.0.0.1"
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -out "$1.pem" -days $days \
    -extfile "$1.ext"
  rm -f "$1.csr" "$1.ext" "$2.srl"
}
make_ca ca
make_server server ca
make_ca other_ca
make_server other_server other_ca
rm -f ca.key other_ca.key
