#!/usr/bin/env bash
# Converts a folder of vorex-sim images into one HDF5 stack with each compression and copies the same
# folder with cp, in the same run; prints the median times, the speed of each conversion relative to
# the copy (1.0: as fast as cp) and the compression ratio (the .img bytes over the HDF5 file's).
#
# Usage: bench/imagefile/h5_vs_cp.sh [BUILD_DIR]        (default: build; use a Release build)
# Env:   FILES  images (default 30)   SIZE  width and height (default 2048)
#        TYPE   the simulator's --type (default "unsigned long int")   EXP  exposure, msec (default 100)
#        REPS   repetitions of each step; the median counts (default 5)
#        WORK   scratch folder (default: a new one under TMPDIR or /tmp)
# The images are the simulator's own frames (background, rings, spot, Poisson noise), written by it
# into the folder (storage mode HDD). The input is read once beforehand, so every step reads from the
# page cache like cp does; no step flushes its output to the disk.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
case $build in /*) ;; *) build=$root/$build ;; esac
tool=$build/tools/vorex-img/vorex-img
sim=$build/tools/vorex-sim/vorex-sim
[ -x "$tool" ] && [ -x "$sim" ] || { echo "build the targets vorex-img and vorex-sim first" >&2; exit 1; }
files=${FILES:-30}
size=${SIZE:-2048}
type=${TYPE:-unsigned long int}
exposure=${EXP:-100}
reps=${REPS:-5}
work=${WORK:-$(mktemp -d)}
mkdir -p "$work/in"
"$sim" --command-port 0 --data-port 0 --width "$size" --height "$size" --type "$type" --port-file "$work/ports" \
  >/dev/null 2>&1 &
simpid=$!
trap 'kill $simpid 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/ports" ] && break; sleep 0.1; done

echo "vorex-sim writes $files images of $size x $size $type ..." >&2
/usr/bin/python3 - "$work/ports" "$work/in" "$files" "$exposure" <<'PY'
import re, socket, sys, time
ports, folder, count, exposure = open(sys.argv[1]).read(), sys.argv[2], int(sys.argv[3]), sys.argv[4]
port = int(re.search(r"command=(\d+)", ports).group(1))
s = socket.create_connection(("127.0.0.1", port), timeout=30)
f = s.makefile("rb")
def ask(line):
    s.sendall(line.encode() + b"\r\n")
    return f.readline().decode().strip()
for line in ("TempImgPath/" + folder, "StorageMode/0", "NumFrame/%d" % count, "ExpTime/" + exposure,
             "ExpInterval/0", "StartAcq"):
    reply = ask(line)
    assert reply.startswith("C"), (line, reply)
deadline = time.time() + 600
while time.time() < deadline:
    reply = ask("GetState")
    values = reply.split("/", 2)[2].split("/") if reply.count("/") >= 2 else []
    if len(values) >= 10 and values[9] == "2" and int(values[8]) >= count:
        break
    time.sleep(0.2)
PY
for _ in $(seq 100); do [ "$(ls "$work/in" | grep -c '\.img$')" -ge "$files" ] && break; sleep 0.1; done
kill $simpid 2>/dev/null || true
cat "$work"/in/*.img >/dev/null
bytes=$(du -cb "$work"/in/*.img | tail -1 | cut -f1)

# Median wall time in milliseconds of REPS runs; the output is removed before each and its size kept.
median_ms() {
  local out=$1; shift
  local times=()
  for _ in $(seq "$reps"); do
    rm -rf "$out"
    sync
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s%N)
    times+=($(( (t1 - t0) / 1000000 )))
  done
  du -sb "$out" | cut -f1 > "$out.size"
  rm -rf "$out"
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (reps + 1) / 2 ))p"
}

cp_ms=$(median_ms "$work/cp" cp -r "$work/in" "$work/cp")
results=()
for c in none gzip lz4; do
  ms=$(median_ms "$work/$c.h5" "$tool" convert --to h5 --compression "$c" --out "$work/$c.h5" "$work/in")
  # The processor time of one more run (user + system, all threads): what the conversion costs
  # whatever else runs on the machine.
  rm -f "$work/$c.h5"
  /usr/bin/time -o "$work/cpu" -f "%U %S" "$tool" convert --to h5 --compression "$c" --out "$work/$c.h5" \
    "$work/in" >/dev/null 2>&1
  cpu=$(tail -1 "$work/cpu" | awk '{ printf "%d", ($1 + $2) * 1000 }')
  rm -f "$work/$c.h5"
  results+=("$c $ms $(cat "$work/$c.h5.size") $cpu")
done

/usr/bin/python3 - "$bytes" "$files" "$size" "$type" "$cp_ms" "$(nproc)" "${results[@]}" <<'PY'
import sys
total, files, size, type_, cp, cores = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5]), sys.argv[6]
mb = total / 1e6
print("%d vorex-sim images of %s x %s %s (%.0f MB), %s cores, medians:" % (files, size, size, type_, mb, cores))
print("  %-36s %7d ms  %7.0f MB/s" % ("cp -r", cp, mb / max(cp, 1) * 1e3))
for r in sys.argv[7:]:
    name, ms, out, cpu = r.split()
    ms, out, cpu = int(ms), int(out), int(cpu)
    print("  %-36s %7d ms  %7.0f MB/s  speed vs cp %.2f  ratio %.2f  processor time %d ms" % (
        "convert --to h5 --compression " + name, ms, mb / max(ms, 1) * 1e3, cp / max(ms, 1), total / out, cpu))
PY
