#!/usr/bin/env bash
# Builds the hex editor controller's libFuzzer target with clang++ straight from the engine,
# controller and harness sources and runs it briefly on a few seed inputs.
# Usage: run-fuzzer.sh SOURCE_DIR WORK_DIR [SECONDS]
# Exit 77 (skipped) when a tool is missing outside CI; a failure in CI.
set -euo pipefail
src=$1 work=$2 seconds=${3:-15}

. "$src/tests/support/fuzz-common.sh"
for tool in clang++ pkg-config; do command -v "$tool" >/dev/null || missing "$tool"; done
pkg-config --exists Qt6Gui || missing Qt6Gui

fresh_fuzz_dir "$work/EditingHarness"
tests="$src/tests/byteloom/editor/controller"
build_fuzzer "$out" "-I$src/byteloom/engine -I$src/byteloom/editor/controller -I$tests $(pkg-config --cflags Qt6Gui)" \
  "$(pkg-config --libs Qt6Gui) -lpthread" \
  "$tests/fuzz/EditingHarnessFuzzer.cpp" "$tests/EditingHarness.cpp" "$tests/ControllerTestSupport.cpp" \
  "$src"/byteloom/editor/controller/*.cpp "$src"/byteloom/engine/*.cpp

# Seeds: a small fixture followed by runs of typing, deleting and undoing.
printf '\x10ABCDEFGHIJKLMNOP\x00\x01\x00\x41\x00\x02\x00\x05\x00\x0c\x00\x0e' >"$out/corpus/typing"
printf '\x08abcdefgh\x00\x0b\x00\x03\x00\x07\x00\x04\x00\x03\x01\x02\x03\x00\x0d' >"$out/corpus/overwrite"
printf '\x20%032d\x00\x09\x00\x03\x00\x02\x00\x09\x00\x05\x00\x00\x00\x01\x00\x0c\x00\x0e' 0 >"$out/corpus/ranges"

run_fuzzer "$out" "$seconds" 512
