#!/usr/bin/env bash
# The demo host as a person runs it, under X: over a registration whose program is gone it registers
# the panehost beside it, shows a page, prints nothing, and ends when its window is destroyed from
# outside.
#   demohost_test.sh DEMOHOST REGTOOL
set -euo pipefail
demohost=$1 regtool=$2
scratch=$(mktemp -d)
pid=
trap '[ -z "$pid" ] || kill "$pid" 2>/dev/null; rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; [ ! -s "$scratch/err" ] || cat "$scratch/err" >&2; exit 1; }

export BRIMLOW_REGISTRY_DIR=$scratch/registry HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config \
  XDG_STATE_HOME=$scratch/state XDG_CACHE_HOME=$scratch/cache XDG_RUNTIME_DIR=$scratch/run \
  TMPDIR=$scratch/tmp QT_QPA_PLATFORM=xcb
mkdir -p "$BRIMLOW_REGISTRY_DIR" "$HOME" "$TMPDIR"
mkdir -m 0700 "$XDG_RUNTIME_DIR"  # as a desktop session has it
key='HKCU\Software\Classes\CLSID\{281BD75F-FD5A-44B8-B008-9CB335A28E23}\LocalServer32'
"$regtool" add "$key" /ve /d '"/opt/gone/bin/panehost"' /f >/dev/null

"$demohost" >"$scratch/out" 2>"$scratch/err" &
pid=$!
server=$(dirname "$(readlink -f "$demohost")")/panehost
for _ in $(seq 150); do
  "$regtool" query "$key" /ve 2>/dev/null | grep -qF "$server" && break
  sleep 0.1
done
"$regtool" query "$key" /ve | grep -qF "$server" || fail "the demo host did not register $server over the gone one"
window=
for _ in $(seq 150); do
  window=$(xdotool search --name '^panehost demo host$' 2>/dev/null | head -1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "no demo host window"
# The page's server process appears once the view exists.
for _ in $(seq 300); do pgrep -f "^$server -Embedding" >/dev/null && break; sleep 0.1; done
pgrep -f "^$server -Embedding" >/dev/null || fail "no panehost server started"
sleep 3  # the engine's start and the first page, whose output would show below

xdotool windowclose "$window"
for _ in $(seq 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the demo host still runs 15 s after its window was destroyed"
status=0
wait "$pid" || status=$?
pid=
[ "$status" -eq 0 ] || fail "the demo host exited with $status"
[ ! -s "$scratch/err" ] || fail "the demo host's run printed on standard error"
[ ! -s "$scratch/out" ] || fail "the demo host's run printed: $(cat "$scratch/out")"
