# Shared by the fuzz runners (sourced, not run): the missing-tool rule and the brief run.

# A missing tool fails in CI and skips the run (exit 77) elsewhere.
missing() {
  if [[ "${CI:-}" != "" && "${CI:-}" != "false" && "${CI:-}" != "0" ]]; then
    echo "required tool missing in CI: $1" >&2
    exit 1
  fi
  echo "tool missing, fuzz run skipped: $1" >&2
  exit 77
}

# Checks for clang++ and pkg-config, and makes OUT anew with an empty corpus and artifacts
# folder; OUT becomes $out. Usage: fresh_fuzz_dir OUT
fresh_fuzz_dir() {
  command -v clang++ >/dev/null || missing clang++
  command -v pkg-config >/dev/null || missing pkg-config
  out=$1
  rm -rf "$out"
  mkdir -p "$out/corpus" "$out/artifacts"
}

# Builds OUT/fuzzer: each source compiled on its own, several at once and through ccache when
# there is one, with the sanitizers and CFLAGS, then linked with LIBS. Line tables are enough
# for a finding's stack trace, and compile a fifth faster than full debug information.
# Usage: build_fuzzer OUT "CFLAGS" "LIBS" SOURCE...
build_fuzzer() {
  local out=$1 cflags=$2 libs=$3
  shift 3
  local cxx=clang++ obj status=0 jobs
  local -a pids=() objs=()
  # Paths taken relative to the tree, so that another clone of it hits the same cache entries.
  command -v ccache >/dev/null && cxx="env CCACHE_BASEDIR=${src:-/} CCACHE_NOHASHDIR=1 ccache clang++"
  jobs=$(nproc)
  mkdir -p "$out/obj"
  for source in "$@"; do
    obj="$out/obj/$(basename "$(dirname "$source")")-$(basename "$source" .cpp).o"
    objs+=("$obj")
    # shellcheck disable=SC2086
    $cxx -std=c++20 -g1 -O1 -fPIC -fsanitize=fuzzer-no-link,address,undefined \
      -fno-sanitize-recover=undefined $cflags -c "$source" -o "$obj" &
    pids+=($!)
    if ((${#pids[@]} >= jobs)); then
      wait "${pids[0]}" || status=1
      pids=("${pids[@]:1}")
    fi
  done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  if ((status != 0)); then
    echo "the fuzzer did not build" >&2
    exit 1
  fi
  # shellcheck disable=SC2086
  clang++ -fsanitize=fuzzer,address,undefined "${objs[@]}" $libs -o "$out/fuzzer"
}

# Runs OUT/fuzzer on OUT/corpus for SECONDS (ZEMBO_FUZZ_SECONDS in the environment, as `make fuzz`
# sets it, wins) with inputs up to MAX_LEN bytes; a failing input found fails the run.
# The test suite's short runs start from one fixed seed, so that they try the same inputs on
# every machine (a slower one tries fewer of them); `make fuzz` draws a new seed each run to
# go where earlier runs have not.
# Usage: run_fuzzer OUT SECONDS MAX_LEN
run_fuzzer() {
  local out=$1 seconds=${ZEMBO_FUZZ_SECONDS:-$2} max_len=$3 status=0 seed=1
  [[ -n "${ZEMBO_FUZZ_SECONDS:-}" ]] && seed=0
  cd "$out"
  ./fuzzer -seed="$seed" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 \
    -artifact_prefix="$out/artifacts/" -print_final_stats=1 corpus >"$out/fuzz.log" 2>&1 || status=$?
  grep -vE '^#[0-9]+' "$out/fuzz.log" | tail -n 60
  if compgen -G "$out/artifacts/*" >/dev/null; then
    echo "fuzzer found a failing input:" "$out"/artifacts/* >&2
    exit 1
  fi
  exit "$status"
}
