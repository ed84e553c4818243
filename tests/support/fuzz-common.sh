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

# Runs OUT/fuzzer on OUT/corpus for SECONDS with inputs up to MAX_LEN bytes; a failing input
# found fails the run. Usage: run_fuzzer OUT SECONDS MAX_LEN
run_fuzzer() {
  local out=$1 seconds=$2 max_len=$3 status=0
  cd "$out"
  ./fuzzer -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 -artifact_prefix="$out/artifacts/" \
    -print_final_stats=1 corpus >"$out/fuzz.log" 2>&1 || status=$?
  grep -vE '^#[0-9]+' "$out/fuzz.log" | tail -n 60
  if compgen -G "$out/artifacts/*" >/dev/null; then
    echo "fuzzer found a failing input:" "$out"/artifacts/* >&2
    exit 1
  fi
  exit "$status"
}
