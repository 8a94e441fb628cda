#!/bin/sh
# Runs a command beside native devservers over TLS: one with the test certificates, whose CA
# is trusted in the Wine prefix first, and one with a certificate that nothing trusts.
#   with-devservers.sh NATIVE_BUILD TRUST_TOOL COMMAND...
# The command finds them in ZARNIK_TLS_SERVER, ZARNIK_UNTRUSTED_SERVER and ZARNIK_TLS_TOKEN, and
# a third one without TLS in ZARNIK_PLAIN_SERVER.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
certs=$here/../support/certs
native=$1 trust=$2
shift 2
devserver=$native/tools/devserver/zarnik-devserver
[ -x "$devserver" ] || { echo "with-devservers: build the native devserver first ($devserver)" >&2; exit 1; }

"$here/wine-run.sh" "$trust" "Z:$certs/ca.pem"

work=$(mktemp -d)
pids=""
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' INT TERM

ZARNIK_TLS_TOKEN=tok_windows_$$
# Ten public TCP ports, spread by process id so that parallel runs rarely meet.
from=$((33000 + $$ % 300 * 10))

start() {
  name=$1
  shift
  "$devserver" --listen 127.0.0.1:0 --token "$ZARNIK_TLS_TOKEN" "$@" >"$work/$name" 2>&1 &
  pids="$pids $!"
}

# The address a devserver listens on, once it says so.
address() {
  for _ in $(seq 100); do
    found=$(sed -n 's/^listening on \([0-9.:]*\) .*/\1/p' "$work/$1")
    [ -n "$found" ] && { echo "$found"; return; }
    sleep 0.1
  done
  echo "with-devservers: the $1 devserver did not start:" >&2
  cat "$work/$1" >&2
  return 1
}

start trusted --cert "$certs/server.pem" --key "$certs/server.key" --ports "$from-$((from + 9))"
start untrusted --cert "$here/certs/untrusted.pem" --key "$here/certs/untrusted.key"
start plain
ZARNIK_TLS_SERVER=$(address trusted)
ZARNIK_UNTRUSTED_SERVER=$(address untrusted)
ZARNIK_PLAIN_SERVER=$(address plain)
export ZARNIK_TLS_SERVER ZARNIK_UNTRUSTED_SERVER ZARNIK_PLAIN_SERVER ZARNIK_TLS_TOKEN
# In the background, so that a signal to this script ends the command and the servers at once.
"$@" &
pids="$pids $!"
wait $!
