#!/usr/bin/env bash
# The local demo: a tunnel server and a sample site on this computer, and Zarnik itself.
# Usage: tools/demo.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: demo.sh BUILD_DIR}
server_address=${ZARNIK_DEMO_SERVER:-127.0.0.1:8040}
token=${ZARNIK_DEMO_TOKEN:-zarnik-demo}
site=${ZARNIK_DEMO_SITE:-127.0.0.1:3000}

pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

"$build/tools/devserver/zarnik-devserver" --listen "$server_address" --token "$token" \
  --ports 20000-20099 &
pids+=($!)
"$build/tools/sample-site/zarnik-sample-site" "$site" &
pids+=($!)
sleep 0.5

cat <<TEXT

  Zarnik demo
  -----------
  Open the address that Zarnik prints below in your browser and sign in with
    server: http://$server_address
    token:  $token
  Then publish the sample site: choose "Sayt" (Site) and the port chip ${site##*:}.
  Stop everything with Ctrl-C.

TEXT
"$build/src/app/zarnik"
