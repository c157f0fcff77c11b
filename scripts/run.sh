#!/usr/bin/env bash
# Builds qVorex and starts it. With no display it runs on the offscreen platform.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release -j "$(nproc)"
mkdir -p run
cd run
[ -f qVorex.cfg ] || printf 'DATA_ROOT %s\n' "$PWD" > qVorex.cfg
platform=()
[ -n "${DISPLAY:-}" ] || platform=(-platform offscreen)
exec ../build-release/app/qVorex "${platform[@]}" "$@"
