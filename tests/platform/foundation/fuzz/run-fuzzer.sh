#!/usr/bin/env bash
# Builds one property-list reader's libFuzzer target with clang++ straight from the codec's
# sources against Qt Core, and runs it briefly on a seed corpus written by
# plistlib here.
# Usage: run-fuzzer.sh SOURCE_DIR WORK_DIR PlistXmlReader|BinaryPlist [SECONDS]
# Exit 77 (skipped) when a tool is missing outside CI; a failure in CI.
set -euo pipefail
src=$1 work=$2 target=$3 seconds=${4:-15}

. "$src/tests/support/fuzz-common.sh"
for tool in clang++ pkg-config /usr/bin/python3; do command -v "$tool" >/dev/null || missing "$tool"; done

fresh_fuzz_dir "$work/$target"
foundation="$src/src/platform/foundation"
build_fuzzer "$out" "-I$src/src $(pkg-config --cflags Qt6Core)" \
  "$(pkg-config --libs Qt6Core)" "$src/tests/platform/foundation/fuzz/${target}Fuzzer.cpp" \
  "$foundation/PlistCodec.cpp" "$foundation/PlistBinaryReader.cpp" "$foundation/PlistBinaryWriter.cpp" "$foundation/PlistXmlReader.cpp" "$foundation/PlistXmlWriter.cpp" "$foundation/MarkupEscape.cpp" \
  "$foundation/BinaryPlistCheck.cpp" "$foundation/OpenStepPlistReader.cpp" "$foundation/PlistValue.cpp" \
  "$foundation/PlistDictionary.cpp" "$foundation/RegularFile.cpp" "$foundation/SafeWrite.cpp" "$foundation/Assert.cpp" "$foundation/Log.cpp" \
  "$foundation/UserPathWalk.cpp" "$foundation/MobileUserScope.cpp" "$foundation/ProcessIdentity.cpp"

# Seeds: small lists of every kind in the form the target reads (binary ones without the
# magic, which the target puts in front).
/usr/bin/python3 - "$out/corpus" "$target" <<'PY'
import datetime, plistlib, sys
corpus, target = sys.argv[1], sys.argv[2]
shared = [1, "two"]
trees = {
    "kinds": {"s": "a & <b> \u00e9", "i": -5, "u": 2**64 - 1, "r": 1.5, "nan": float("nan"),
              "t": True, "f": False, "d": datetime.datetime(1, 1, 1), "late": datetime.datetime(4001, 1, 1),
              "data": bytes(range(40)), "a": [[], {}], "multi": "  x\n\ty\n"},
    "nested": [[[[{"k": [1, 2, {"deep": "yes"}]}]]]],
    "shared": {"one": shared, "two": shared, "three": [shared, shared]},
    "keys": [{"name": "n%d" % i, "on": i % 2 == 0} for i in range(4)],
}
for name, tree in trees.items():
    if target == "BinaryPlist":
        data = plistlib.dumps(tree, fmt=plistlib.FMT_BINARY)[8:]
    else:
        data = plistlib.dumps(tree, fmt=plistlib.FMT_XML)
    open("%s/%s" % (corpus, name), "wb").write(data)
if target == "BinaryPlist":
    open(corpus + "/uid", "wb").write(plistlib.dumps([plistlib.UID(3), plistlib.UID(300)],
                                                     fmt=plistlib.FMT_BINARY)[8:])
else:
    open(corpus + "/entities", "wb").write(
        b'<?xml version="1.0"?><!DOCTYPE plist [<!ENTITY a "x&amp;y">]><plist version="1.0">'
        b'<dict><key>CF$UID</key><integer>0x1f</integer></dict></plist>')
    open(corpus + "/forms", "wb").write(
        b'<plist><array><date>2001-01-02Z</date><real>-INF</real><string><![CDATA[<&>]]></string>'
        b'<data>AAEC\nAw==</data><!-- c --><?pi x?></array></plist>')
PY

run_fuzzer "$out" "$seconds" 4096
