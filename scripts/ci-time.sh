#!/usr/bin/env bash
# Times CI as a small machine would run it: a clean clone of HEAD, the compiler cache off,
# pinned to two CPUs, through the same make targets `.ci/run` uses. Prints each phase's time.
# With --busy every other CPU of the machine is kept busy meanwhile (one spinning process
# pinned to each), as when the machine runs other work beside CI.
# Usage: scripts/ci-time.sh [--busy] [CPU-LIST]   (default 0,1)
set -euo pipefail
busy=false
if [[ ${1:-} == --busy ]]; then
  busy=true
  shift
fi
cpus=${1:-0,1}
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/zembo-ci-time.XXXXXX)
spinners=()
cleanup() {
  local pid
  for pid in "${spinners[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The CPUs of a list such as "0,1" or "0-3,6", one a line.
expand_cpus() {
  local part
  for part in ${1//,/ }; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}

git clone -q "$top" "$work/zembo"
cd "$work/zembo"
export CI=true CCACHE_DISABLE=1

if $busy; then
  mapfile -t ours < <(expand_cpus "$cpus")
  others=()
  for cpu in $(expand_cpus "$(cat /sys/devices/system/cpu/online)"); do
    [[ " ${ours[*]} " == *" $cpu "* ]] || others+=("$cpu")
  done
  for cpu in "${others[@]}"; do
    # Niced: on an idle machine they take the CPUs all the same, and they yield to real work.
    taskset -c "$cpu" nice -n 19 bash -c 'while :; do :; done' &
    spinners+=($!)
  done
  echo "ci-time: ${#others[@]} other CPUs kept busy (${others[*]:-none})"
fi

total=0
phase() {
  local name=$1 start end
  shift
  start=$(date +%s)
  taskset -c "$cpus" "$@" >"$work/$name.log" 2>&1 || {
    tail -n 40 "$work/$name.log"
    cp "$work/$name.log" "/tmp/ci-time-$name.log"
    echo "ci-time: phase $name failed (its whole log: /tmp/ci-time-$name.log)" >&2
    exit 1
  }
  end=$(date +%s)
  total=$((total + end - start))
  printf '%-10s %4d min %02d s\n' "$name" $(((end - start) / 60)) $(((end - start) % 60))
}

echo "ci-time: $(taskset -c "$cpus" nproc) CPUs, compiler cache off, clone of $(git rev-parse --short HEAD)"
phase deps make deps
phase configure make configure
phase build make build
# Each build step's start and end, kept for reading where the build time went.
cp build/.ninja_log /tmp/ci-time-ninja.log
phase test make test
grep -E 'tests passed|Total Test time' "$work/test.log" || true
# Where the test time went: the labelled groups' sums and the slowest tests.
if [[ -f build/Testing/Temporary/LastTest.log ]]; then
  for label in fuzz bench; do
    printf '%-10s %5.0f s of test time\n' "$label" "$(grep -E "^ *[0-9]+/[0-9]+ Test +#[0-9]+: ([^ ]*\.)?$label\." "$work/test.log" |
      grep -oE '[0-9.]+ sec' | awk '{s += $1} END {print s + 0}')"
  done
  echo "slowest tests:"
  grep -E '^ *[0-9]+/[0-9]+ Test +#' "$work/test.log" | sed -E 's/^.*Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/' |
    sort -rn | head -n 10 | awk '{printf "  %7.1f s  %s\n", $1, $2}'
fi
printf '%-10s %4d min %02d s\n' total $((total / 60)) $((total % 60))
