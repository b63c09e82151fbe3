#!/usr/bin/env bash
# Packs the build folder's programs into the .deb, unpacks it into a temporary
# root as dpkg would install it, and runs the installed wallet offscreen with a
# temporary home: it must keep its data in ~/LumoraZazadod, start its node from
# the application folder, and stop that node when it is closed.
# Usage: test_package.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
work=$(mktemp -d)
wallet_pid=""
cleanup() {
  if [ -n "$wallet_pid" ] && kill -0 "$wallet_pid" 2>/dev/null; then kill -KILL "$wallet_pid" 2>/dev/null || true; fi
  pkill -KILL -f "$work/root/opt/lumora-zazadod/" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
wait_for() {  # wait_for SECONDS COMMAND...: true once COMMAND succeeds
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

# The wallet's node listens on the fixed local port; another node there would
# be taken for ours.
if (exec 3<>/dev/tcp/127.0.0.1/22444) 2>/dev/null; then
  echo "SKIP: port 22444 is in use"; exit 77
fi

(cd "$build" && cpack -G DEB -B "$work/out" --config CPackConfig.cmake >/dev/null 2>"$work/cpack.err") ||
  { cat "$work/cpack.err" >&2; fail "cpack failed"; }
deb=$(ls "$work"/out/*.deb)
echo "package: $(basename "$deb")"

# Declared dependencies: computed from the programs' libraries.
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6gui6 libssl3 libargon2-1 libcurl4 libicu; do
  [[ "$depends" == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done
# The node's allocator, when it runs with one of its own (not in the
# sanitizer builds).
if objdump -p "$build/bin/LumoraZazadodNode" | grep -q "NEEDED *libjemalloc"; then
  [[ "$depends" == *libjemalloc2* ]] || fail "Depends lacks libjemalloc2: $depends"
fi

root="$work/root"
dpkg-deb -x "$deb" "$root"
app="$root/opt/lumora-zazadod"
for f in LumoraZazadodWallet LumoraZazadodNode LumoraZazadodMiner; do
  [ -x "$app/$f" ] || fail "$f is not in the application folder"
done
cmp -s "$app/config.json" "$source_dir/config.json" || fail "config.json differs from the source's"
for f in assets/lumora_protocol_mark.ico assets/lumora_protocol_full.png; do
  [ -f "$app/$f" ] || fail "$f is missing"
done
[ ! -e "$app/lumora-development-run.txt" ] || fail "the package carries the development-run marker"
desktop="$root/usr/share/applications/lumora-zazadod-wallet.desktop"
[ -f "$desktop" ] || fail "no desktop entry"
grep -qx "Exec=/opt/lumora-zazadod/LumoraZazadodWallet %u" "$desktop" || fail "desktop entry runs something else"
grep -qx "MimeType=x-scheme-handler/lumora;" "$desktop" || fail "desktop entry does not take lumora: links"
grep -qx "Icon=lumora-zazadod-wallet" "$desktop" || fail "desktop entry names another icon"
[ -f "$root/usr/share/icons/hicolor/256x256/apps/lumora-zazadod-wallet.png" ] || fail "no menu icon"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop" || fail "invalid desktop entry"; fi
[ "$(readlink -f "$root/usr/bin/lumora-zazadod-wallet")" = "$(readlink -f "$app/LumoraZazadodWallet")" ] ||
  fail "/usr/bin/lumora-zazadod-wallet does not lead to the application folder"

# Run it as a new user would, through the command on the path: no wallet yet,
# so the first-run question opens and waits.
home="$work/home"
mkdir -p "$home"
(cd "$work" && exec env -u LOCALAPPDATA -u APPDATA -u LUMORA_DATA_HOME HOME="$home" QT_QPA_PLATFORM=offscreen \
  "$root/usr/bin/lumora-zazadod-wallet" >"$work/wallet.out" 2>&1) &
wallet_pid=$!

data="$home/LumoraZazadod"
node_pid() { pgrep -f "^$app/LumoraZazadodNode " | head -1; }
node_started() { [ -n "$(node_pid)" ]; }
wait_for 30 node_started || { cat "$work/wallet.out" >&2; fail "the wallet did not start its node"; }
pid=$(node_pid)
[ "$(readlink -f /proc/$pid/exe)" = "$(readlink -f "$app/LumoraZazadodNode")" ] || fail "the node runs from elsewhere"
[ "$(readlink -f /proc/$pid/cwd)" = "$(readlink -f "$app")" ] || fail "the node's working folder is not the application folder"
for d in wallets data logs; do [ -d "$data/$d" ] || fail "$data/$d was not created"; done
wait_for 30 grep -q "Starting LumoraZazadodNode .* with data folder $data/data" "$data/logs/node.log" ||
  fail "the node does not keep its chain in the packaged data folder"
wait_for 30 curl -fsS -o /dev/null http://127.0.0.1:22444/status || fail "the node does not answer"
[ -z "$(ls -A "$work" | grep -v -e '^out$' -e '^root$' -e '^home$' -e '^wallet.out$' -e '^cpack.err$')" ] ||
  fail "the wallet wrote into its working folder: $(ls -A "$work")"
[ ! -e "$app/wallets" ] && [ ! -e "$app/data" ] && [ ! -e "$app/logs" ] || fail "the wallet wrote into the application folder"

# An orderly close (a session's stop, with the question still open) shuts
# down the node it started.
kill -TERM "$wallet_pid"
wait_for 30 bash -c "! kill -0 $wallet_pid 2>/dev/null" || fail "the wallet did not close"
status=0
wait "$wallet_pid" || status=$?
wallet_pid=""
[ "$status" -eq 0 ] || { cat "$work/wallet.out" >&2; fail "the wallet ended with status $status"; }
wait_for 30 bash -c "! kill -0 $pid 2>/dev/null" || fail "the node outlived the wallet"
grep -q "Node stopped" "$data/logs/node.log" || fail "the node was not shut down in order"
echo "PASS"
