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

# The build folder (the nearest folder above DIR holding CMakeCache.txt), or DIR itself.
# Usage: build_root DIR
build_root() {
  local dir=$1
  while [[ $dir != / && ! -f $dir/CMakeCache.txt ]]; do dir=$(dirname "$dir"); done
  [[ -f $dir/CMakeCache.txt ]] && echo "$dir" || echo "$1"
}

# True when OBJ exists and is newer than every file its dependency file DEP names.
# Usage: object_up_to_date OBJ DEP
object_up_to_date() {
  local obj=$1 dep=$2 file
  [[ -f $obj && -f $dep ]] || return 1
  for file in $(sed -e 's/^[^:]*://' -e 's/\\$//' "$dep"); do
    [[ $file -nt $obj ]] && return 1
  done
  return 0
}

# Compiles one source (or, given several, a file including each of them) to OBJ with the
# sanitizers and CFLAGS, its dependency file to OBJ.d. Usage: compile_to OBJ "CFLAGS" SOURCE...
compile_to() {
  local obj=$1 cflags=$2 unit source
  shift 2
  unit=$1
  if (($# > 1)); then
    unit="$obj.cpp"
    for source in "$@"; do printf '#include "%s"\n' "$source"; done >"$unit"
  fi
  # shellcheck disable=SC2086
  $cxx -std=c++20 -fPIC -fsanitize=fuzzer-no-link,address,undefined \
    -fno-sanitize-recover=undefined $cflags -MD -MF "$obj.d.tmp" -c "$unit" -o "$obj.tmp" &&
    mv "$obj.d.tmp" "$obj.d" && mv "$obj.tmp" "$obj"
}

# Makes OBJ from the given sources: as one unit, which parses the headers they share once, or,
# when they do not build together (two with a static of the same name), from each half made
# the same way, joined into OBJ. Usage: compile_split OBJ "CFLAGS" SOURCE...
compile_split() {
  local obj=$1 cflags=$2
  shift 2
  compile_to "$obj" "$cflags" "$@" 2>"$obj.log" && return 0
  (($# > 1)) || { cat "$obj.log" >&2; return 1; }
  local half=$(($# / 2))
  compile_split "$obj.1.o" "$cflags" "${@:1:half}" || return 1
  compile_split "$obj.2.o" "$cflags" "${@:half+1}" || return 1
  cat "$obj.1.o.d" "$obj.2.o.d" >"$obj.d" && ld -r "$obj.1.o" "$obj.2.o" -o "$obj"
}

# Makes OBJ from the given sources unless it is up to date, holding OBJ's lock meanwhile
# (targets built side by side share objects). Usage: compile_object OBJ "CFLAGS" SOURCE...
compile_object() {
  local obj=$1
  exec 9>"$obj.lock"
  flock 9
  object_up_to_date "$obj" "$obj.d" && return 0
  compile_split "$@"
}

# The standard and Qt Core headers most units include, parsed once into a precompiled header that
# each unit then starts from (a unit compiles in about half the time). One header per MODE (the
# optimisation and debug options) and set of macros defined in CFLAGS, which it is built with,
# kept in the build folder's fuzz-objects for every target built that way: most targets share
# one. Prints the options that use it; nothing for CFLAGS without Qt Core.
# Usage: precompiled_header SHARED "MODE" "CFLAGS"
precompiled_header() {
  local shared=$1 mode=$2 cflags=$3 defines key header pch
  [[ $cflags == *QtCore* ]] || return 0
  # shellcheck disable=SC2086
  defines=$(printf '%s\n' $cflags | grep -E '^-[DU]' | sort -u | tr '\n' ' ' || true)
  key=$(printf '%s\n' "$mode" "$defines" | sha1sum | cut -c1-16)
  header="$shared/common-$key.h"
  pch="$header.pch"
  (
    exec 9>"$pch.lock"
    flock 9
    object_up_to_date "$pch" "$pch.d" && exit 0
    printf '#include <%s>\n' algorithm atomic functional memory optional string vector QByteArray \
      QDateTime QDir QFile QFileInfo QHash QList QObject QPointer QString QStringList QTimer QUrl >"$header.tmp"
    mv "$header.tmp" "$header"
    # Not through the compiler cache: a cached header would carry the date of the header it was
    # first made from, and the compiler refuses it beside this one (written anew, dated now).
    # shellcheck disable=SC2086
    clang++ -std=c++20 -fPIC -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined \
      $mode $(pkg-config --cflags Qt6Core) $defines -MD -MF "$pch.d.tmp" -x c++-header "$header" \
      -o "$pch.tmp" >&2 && mv "$pch.d.tmp" "$pch.d" && mv "$pch.tmp" "$pch"
  ) || return 1
  echo "-include-pch $pch"
}

# Builds OUT/fuzzer: its sources compiled with the sanitizers and CFLAGS, several units at once
# and through ccache when there is one, then linked with LIBS.
# The first source (the target's own) is one unit; the others, sorted, go in units of eight.
# A unit's object is kept in the build folder's fuzz-objects, keyed by its sources and flags,
# and reused by every target with the same unit until a file it was made from changes: the
# property-list, web server and FTP listing sources each serve several targets.
# The test suite's brief runs build without optimisation and without debug information: with
# the sanitizers that compiles in a fraction of the time (the archive sources: 20 s at -O1,
# 8 s at -O0; the web server's: 50 s with line tables, 26 s without), which the few seconds of
# fuzzing do not win back, and a finding's stack trace still names its functions. `make fuzz`
# (ZEMBO_FUZZ_SECONDS set) builds at -O1 with line tables (files and lines) for long runs.
# Usage: build_fuzzer OUT "CFLAGS" "LIBS" SOURCE...
build_fuzzer() {
  local out=$1 mode="-O0 -g0" cflags own_cflags=$2 libs=$3 own=$4
  shift 4
  [[ -n "${ZEMBO_FUZZ_SECONDS:-}" ]] && mode="-O1 -g1"
  cflags="$mode $own_cflags"
  local cxx=clang++ obj status=0 jobs shared key i pch
  local -a pids=() objs=() rest=() units=()
  command -v flock >/dev/null || missing flock
  # Paths taken relative to the tree, so that another clone of it hits the same cache entries.
  command -v ccache >/dev/null &&
    cxx="env CCACHE_BASEDIR=${src:-/} CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=pch_defines,time_macros ccache clang++"
  jobs=$(nproc)
  shared="$(build_root "$out")/fuzz-objects"
  mkdir -p "$shared"
  pch=$(precompiled_header "$shared" "$mode" "$own_cflags") || {
    echo "the fuzzer's precompiled header did not build" >&2
    exit 1
  }
  cflags="$cflags $pch"
  (($# == 0)) || mapfile -t rest < <(printf '%s\n' "$@" | sort -u)
  units=("$own")
  for ((i = 0; i < ${#rest[@]}; i += 8)); do
    units+=("$(printf '%s\n' "${rest[@]:i:8}")")
  done
  local unit
  local -a sources
  for unit in "${units[@]}"; do
    mapfile -t sources <<<"$unit"
    key=$(printf '%s\n' "${sources[@]}" "$cflags" | sha1sum | cut -c1-16)
    obj="$shared/$(basename "${sources[0]}" .cpp)-$key.o"
    objs+=("$obj")
    compile_object "$obj" "$cflags" "${sources[@]}" &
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
