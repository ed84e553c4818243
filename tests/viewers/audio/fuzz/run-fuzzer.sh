#!/usr/bin/env bash
# Builds the M3U playlist libFuzzer target with clang++ from its sources and runs it briefly on
# seeds written here. Usage: run-fuzzer.sh SOURCE_DIR WORK_DIR [SECONDS]
# Exit 77 (skipped) when a tool is missing outside CI; a failure in CI.
set -euo pipefail
src=$1 work=$2 seconds=${3:-15}

. "$src/tests/support/fuzz-common.sh"
for tool in clang++ pkg-config; do command -v "$tool" >/dev/null || missing "$tool"; done

fresh_fuzz_dir "$work/M3UPlaylist"
build_fuzzer "$out" "-I$src/src $(pkg-config --cflags Qt6Core)" "$(pkg-config --libs Qt6Core)" \
  "$src/tests/viewers/audio/fuzz/M3UPlaylistFuzzer.cpp" "$src/src/viewers/audio/M3UPlaylist.cpp" \
  "$src/src/platform/foundation/RegularFile.cpp"

printf '\x00#EXTM3U\r\na.mp3\r\n/abs/b.mp3\n# comment\n\n' >"$out/corpus/plain"
printf '\x01\xef\xbb\xbfcaf\xc3\xa9.mp3\nfile:///m/a%%20b.mp3\nhttp://h/x.mp3\n' >"$out/corpus/utf8"
printf '\x00caf\xe9.mp3\rfile://host/x\r../up.mp3\r' >"$out/corpus/latin"

run_fuzzer "$out" "$seconds" 4096
