#!/usr/bin/env bash
# The main job on one machine: builds everything, starts the bus server and the detector simulator on
# loopback, and starts qVorex on them. With a display the windows open and the script waits until
# qVorex is closed; without one qVorex runs offscreen and a short scripted bus session is played.
# Ctrl-C stops everything that was started.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
if [ -n "${QVOREX_BUILD_DIR:-}" ]; then
  bin=$(cd "$QVOREX_BUILD_DIR" && pwd)   # an existing build, for trying the script quickly
else
  scripts/install-deps.sh
  cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVOREX_BENCH=OFF >/dev/null
  cmake --build build-release -j "$(nproc)"
  bin="$top/build-release"
fi

bus_port=${CORVA_PORT:-6057}
cmd_port=${VOREX_C_PORT:-60002}
data_port=${VOREX_D_PORT:-60003}
rundir="$top/run"
# A data folder of its own for every run: a new run numbers its images from 0000 again.
datadir="$rundir/data/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$rundir/keys" "$datadir"
cd "$rundir"

# Fresh login keys for every run, readable by this user only.
umask 077
for node in qVorex demo; do
  for i in 1 2 3; do head -c 18 /dev/urandom | base64; done > "keys/$node.key"
done
umask 022
cat > qVorex.cfg <<CFG
# written by scripts/run.sh
DATA_ROOT      $datadir
VOREX_IP       127.0.0.1
VOREX_C_PORT   $cmd_port
VOREX_D_PORT   $data_port
CORVA_IP       127.0.0.1
CORVA_PORT     $bus_port
KEY_FILE_NAME  $rundir/keys/qVorex
NAME_ON_CORVA  qVorex
# servers restarted while qVorex runs are found again within a few seconds
VOREX_RECONNECT_SEC  2
CORVA_RECONNECT_SEC  2
# the panel's log and the debug output, kept on disk
LOG_FILE  $rundir/station.log
CFG

pids=()
cleanup() {
  trap - INT TERM EXIT
  # qVorex first, and wait for it: on SIGTERM it writes every image it has received before it exits,
  # which needs neither server.
  if [ "${#pids[@]}" -gt 2 ]; then
    kill "${pids[-1]}" 2>/dev/null || true
    wait "${pids[-1]}" 2>/dev/null || true
  fi
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  echo "stopped"
}
trap cleanup INT TERM EXIT

"$bin/tools/corva-server/corva-server" --listen 127.0.0.1 --port "$bus_port" --keys keys > corva-server.log 2>&1 &
pids+=($!)
"$bin/tools/vorex-sim/vorex-sim" --command-port "$cmd_port" --data-port "$data_port" --seed 7 > vorex-sim.log 2>&1 &
pids+=($!)
# Both servers say "listening ..." once they accept connections.
wait_ready() {
  local name=$1 log=$2 pid=$3
  for _ in $(seq 1 100); do
    grep -q '^listening' "$log" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || { echo "$name did not start:"; cat "$log"; exit 1; }
    sleep 0.1
  done
  echo "$name is not ready after 10 s:"; cat "$log"; exit 1
}
wait_ready corva-server corva-server.log "${pids[0]}"
wait_ready vorex-sim vorex-sim.log "${pids[1]}"

if [ -n "${DISPLAY:-}" ] && [ -z "${QVOREX_DEMO_OFFSCREEN:-}" ]; then
  echo "qVorex runs on $DISPLAY; close its windows (or press Ctrl-C) to stop."
  "$bin/app/qVorex" -c qVorex.cfg "$@" &
  pids+=($!)
  wait "${pids[-1]}" || true
  exit 0
fi

"$bin/app/qVorex" -platform offscreen -e -c qVorex.cfg > qVorex.log 2>&1 &
pids+=($!)

cli() {
  "$bin/tools/corva-cli/corva-cli" --host 127.0.0.1 --port "$bus_port" --name demo \
    --key-file "$rundir/keys/demo" --timeout 10 qVorex "$@"
}
ask() {
  local answer rc=0
  answer=$(cli "$@") || rc=$?
  printf '  qVorex %-22s -> %s\n' "$*" "$answer"
  [ $rc -ne 2 ] || echo "    (no answer: see $rundir/qVorex.log)"
}

echo "Waiting for qVorex to log in to the bus ..."
for _ in $(seq 1 50); do
  cli IsBusy >/dev/null 2>&1 && break
  sleep 0.2
done
echo "A short session over the bus:"
ask Help
ask SetExpTime 200
ask GetExpTime
ask GetBaseName
ask Snap 100 1
for _ in $(seq 1 100); do
  [ "$(cli IsBusy 2>/dev/null)" = "0" ] && break
  sleep 0.1
done
ask IsBusy
ask GetState
ask GetState 9
ask GetExt
ask GetValue
echo "Images saved in $datadir:"
ls -l "$datadir"
