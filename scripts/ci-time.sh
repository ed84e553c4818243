#!/usr/bin/env bash
# Times CI as a small machine would run it: a clean clone of HEAD, the compiler cache off,
# pinned to two CPUs, through the same make targets `.ci/run` uses. Prints each phase's time.
# With --busy every other CPU of the machine works meanwhile as on a shared CI host: a second
# clone of HEAD is built from scratch and its tests run, over and over, pinned to those CPUs
# (compiler cache off, a compile job and a test program per CPU). Its tests that hold a
# machine-wide lock (mounting) are left out of the load, so that the load never holds up the
# run it loads.
# With --load LIST only those CPUs carry that load (so that timed runs on other CPUs may go on
# at the same time, each loading the others).
# With --runs N the whole timed run is made N times in a row, each on a fresh clone; the first
# failure ends it.
# Usage: scripts/ci-time.sh [--busy [--load LOAD-CPUS]] [--runs N] [CPU-LIST]   (default 0,1)
set -euo pipefail
busy=false
load_cpus=
runs=1
while [[ ${1:-} == --* ]]; do
  case $1 in
  --busy) busy=true ;;
  --load)
    load_cpus=$2
    shift
    ;;
  --runs)
    runs=$2
    shift
    ;;
  *)
    echo "usage: $0 [--busy [--load LOAD-CPUS]] [--runs N] [CPU-LIST]" >&2
    exit 2
    ;;
  esac
  shift
done
cpus=${1:-0,1}
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/zembo-ci-time.XXXXXX)
# The running phase and the load each run in a process group of their own, led by the process
# started for it: ended as one when the script ends (also when it is stopped midway, which the
# wait for them lets it notice at once).
phase_pid=
load_pid=
cleanup() {
  local pid
  for pid in $phase_pid $load_pid; do kill -- "-$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 130" INT TERM

# The CPUs of a list such as "0,1" or "0-3,6", one a line.
expand_cpus() {
  local part
  for part in ${1//,/ }; do
    if [[ $part == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
  done
}

export CI=true CCACHE_DISABLE=1

if $busy; then
  mapfile -t ours < <(expand_cpus "$cpus")
  others=()
  for cpu in $(expand_cpus "${load_cpus:-$(cat /sys/devices/system/cpu/online)}"); do
    [[ " ${ours[*]} " == *" $cpu "* ]] || others+=("$cpu")
  done
  if ((${#others[@]} > 0)); then
    list=$(
      IFS=,
      echo "${others[*]}"
    )
    git clone -q "$top" "$work/load"
    n=${#others[@]}
    # setsid: the load and everything it starts form one process group, ended as one.
    setsid taskset -c "$list" bash -c '
      cd "$1/load"
      cmake -S . -B build -G Ninja >/dev/null
      round=0
      while :; do
        round=$((round + 1))
        echo "load round $round: build"
        cmake --build build --target clean >/dev/null
        cmake --build build -j "$2" >/dev/null 2>&1 || echo "load round $round: the build failed"
        echo "load round $round: tests"
        (cd build && ctest -j "$2" --timeout 600 -E "places_drive" >/dev/null 2>&1) ||
          echo "load round $round: some tests failed"
      done' load "$work" "$n" >"$work/load.log" 2>&1 &
    load_pid=$!
  fi
  echo "ci-time: the other ${#others[@]} CPUs (${others[*]:-none}) build and test a second clone meanwhile"
fi

# One timed run on a fresh clone; its logs stay in $work/run-N.
timed_run() {
  local run=$1 dir="$work/run-$1" total=0
  git clone -q "$top" "$dir/zembo"
  cd "$dir/zembo"
  phase() {
    local name=$1 start end
    shift
    start=$(date +%s)
    setsid taskset -c "$cpus" "$@" >"$dir/$name.log" 2>&1 &
    phase_pid=$!
    wait "$phase_pid" || {
      phase_pid=
      tail -n 40 "$dir/$name.log"
      cp "$dir/$name.log" "/tmp/ci-time-${cpus//,/_}-$name.log"
      echo "ci-time: run $run: phase $name failed (its whole log: /tmp/ci-time-${cpus//,/_}-$name.log)" >&2
      return 1
    }
    phase_pid=
    end=$(date +%s)
    total=$((total + end - start))
    printf '%-10s %4d min %02d s\n' "$name" $(((end - start) / 60)) $(((end - start) % 60))
  }
  echo "ci-time: run $run of $runs: $(taskset -c "$cpus" nproc) CPUs, compiler cache off, clone of $(git rev-parse --short HEAD), load average $(cut -d' ' -f1-3 /proc/loadavg)"
  phase deps make deps || return 1
  phase configure make configure || return 1
  phase build make build || return 1
  # Each build step's start and end, kept for reading where the build time went.
  cp build/.ninja_log /tmp/ci-time-${cpus//,/_}-ninja.log
  phase test make test || return 1
  grep -E 'tests passed|Total Test time' "$dir/test.log" || true
  # Where the test time went: the labelled groups' sums and the slowest tests.
  if [[ -f build/Testing/Temporary/LastTest.log ]]; then
    for label in fuzz bench; do
      printf '%-10s %5.0f s of test time\n' "$label" "$(grep -E "^ *[0-9]+/[0-9]+ Test +#[0-9]+: ([^ ]*\.)?$label\." "$dir/test.log" |
        grep -oE '[0-9.]+ sec' | awk '{s += $1} END {print s + 0}')"
    done
    echo "slowest tests:"
    grep -E '^ *[0-9]+/[0-9]+ Test +#' "$dir/test.log" | sed -E 's/^.*Test +#[0-9]+: ([^ ]+) .* ([0-9.]+) sec$/\2 \1/' |
      sort -rn | head -n 10 | awk '{printf "  %7.1f s  %s\n", $1, $2}'
  fi
  printf '%-10s %4d min %02d s   (load average %s)\n' total $((total / 60)) $((total % 60)) "$(cut -d' ' -f1-3 /proc/loadavg)"
  cd "$work"
  rm -rf "$dir"
}

for ((run = 1; run <= runs; ++run)); do
  timed_run "$run" || exit 1
done
if $busy && [[ -n $load_pid ]]; then
  echo "ci-time: the load meanwhile:"
  grep -c "build$" "$work/load.log" | sed 's/^/  build rounds started: /'
  grep -E "failed" "$work/load.log" | sed 's/^/  /' || true
fi
