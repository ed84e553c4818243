#!/usr/bin/env bash
# Builds the libFuzzer target of the FlashAir page reader with clang++ straight from its
# source against Qt Core, and runs it briefly on pages written the way the fake card serves them.
# Usage: run-flashair-fuzzer.sh SOURCE_DIR WORK_DIR [SECONDS]
# Exit 77 (skipped) when clang++ is missing outside CI; a failure in CI.
set -euo pipefail
src=$1 work=$2 seconds=${3:-10}

. "$src/tests/support/fuzz-common.sh"

fresh_fuzz_dir "$work/FlashAirPage"
build_fuzzer "$out" "-I$src/src $(pkg-config --cflags Qt6Core)" "$(pkg-config --libs Qt6Core)" \
  "$src/tests/remote/fuzz/FlashAirPageFuzzer.cpp" "$src/src/remote/FlashAirPageParser.cpp"

seed() { printf '%b' "$2" >"$out/corpus/$1"; }
seed indexed '\x01<html><head><script type="text/javascript">\nwlansd = new Array();\nwlansd[0]="/DCIM,100__TSB,0,16,17441,20192";\nwlansd[1]="/DCIM,IMG_0001.JPG,123456,32,17441,20192";\n</script></head><body>FlashAir</body></html>\n'
seed push '\x02<script>\nwlansd = new Array();\nwlansd.push("/DCIM/100__TSB,a\\u002cb.jpg,5,32,17057,25552");\nwlansd.push("/DCIM/100__TSB,\\u{e4}.txt,1,32,1,1");\n</script>\n'
seed object '\x00<script>wlansd = new Array();\nwlansd.push({"r_uri":"", "fname":"DCIM", "fsize":0, "attr":16, "fdate":17441, "ftime":20192});\n</script>'
seed odd '\x03wlansd[5]=\x27/a,b,x\\x41,1,32,1,1\x27; wlansd[2]=""; /* c */ wlansd.push(\x27/a,b,y,1,2,3\x27)'

run_fuzzer "$out" "$seconds" 65536
