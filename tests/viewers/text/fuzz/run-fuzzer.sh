#!/usr/bin/env bash
# Builds the text-encoding libFuzzer target with clang++ from its sources and runs it briefly
# on seeds made here by iconv. Usage: run-fuzzer.sh SOURCE_DIR WORK_DIR [SECONDS]
# Exit 77 (skipped) when a tool is missing outside CI; a failure in CI.
set -euo pipefail
src=$1 work=$2 seconds=${3:-15}

. "$src/tests/support/fuzz-common.sh"
for tool in clang++ iconv pkg-config; do command -v "$tool" >/dev/null || missing "$tool"; done

fresh_fuzz_dir "$work/TextEncoding"
build_fuzzer "$out" "-I$src/src $(pkg-config --cflags Qt6Core uchardet)" "$(pkg-config --libs Qt6Core uchardet)" \
  "$src/tests/viewers/text/fuzz/TextEncodingFuzzer.cpp" "$src/src/viewers/text/TextEncoding.cpp"

seed='caf\xc3\xa9 \xe2\x82\xac na\xc3\xafve \xe6\x97\xa5\xe6\x9c\xac\r\nline\ttab\n'
for enc in UTF-8 UTF-16LE UTF-16BE UTF-32LE SHIFT_JIS; do
  printf "$seed" | iconv -f UTF-8 -t "$enc" >"$out/corpus/$enc" 2>/dev/null || true
done
printf 'caf\xe9 tr\xe8s\n' >"$out/corpus/latin1"
printf '\xef\xbb\xbfbom\n' >"$out/corpus/bom"

run_fuzzer "$out" "$seconds" 4096
