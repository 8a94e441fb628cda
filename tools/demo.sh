#!/usr/bin/env bash
# The local demo: a tunnel server and a sample site on this computer, and Zarnik itself, signed
# in to that server with settings of its own under the build folder (never the user's).
# Usage: tools/demo.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: demo.sh BUILD_DIR}" && pwd)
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

# The settings folder is the home's ".tunnel": the demo's home is its own, already signed in.
# The display and the session bus stay the user's.
demo_home=$build/demo-home
mkdir -p "$demo_home/.tunnel"
chmod 700 "$demo_home/.tunnel"
printf '{\n  "server": "http://%s",\n  "token": "%s"\n}' "$server_address" "$token" \
  >"$demo_home/.tunnel/config.json"
chmod 600 "$demo_home/.tunnel/config.json"
export XAUTHORITY=${XAUTHORITY:-$HOME/.Xauthority}

if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  where="in the Zarnik window"
else
  where="at the address that Zarnik prints below"
fi
cat <<TEXT

  Zarnik demo
  -----------
  Zarnik is signed in to the local tunnel server http://$server_address (token $token).
  Publish the sample site $where:
  choose "Sayt" (Site) and the port chip ${site##*:}.
  Stop everything with Ctrl-C.

TEXT
HOME=$demo_home "$build/src/app/zarnik"
