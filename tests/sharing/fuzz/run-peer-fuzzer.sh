#!/usr/bin/env bash
# Builds the libFuzzer target of the transfer messages (the message reader with the property
# list codec under it, against Qt Core) with clang++ from their sources, and runs
# it briefly on a seed corpus of binary property lists made by Python's plistlib.
# Usage: run-peer-fuzzer.sh SOURCE_DIR WORK_DIR [SECONDS]
# Exit 77 (skipped) when a tool is missing outside CI; a failure in CI.
set -euo pipefail
src=$1 work=$2 seconds=${3:-10}

. "$src/tests/support/fuzz-common.sh"
[[ -x /usr/bin/python3 ]] || missing python3

fresh_fuzz_dir "$work/PeerMessages"
foundation="$src/src/platform/foundation"
build_fuzzer "$out" "-I$src/src $(pkg-config --cflags Qt6Core)" \
  "$(pkg-config --libs Qt6Core)" \
  "$src/tests/sharing/fuzz/PeerMessagesFuzzer.cpp" "$src/src/sharing/PeerTransferMessages.cpp" \
  "$foundation/PlistCodec.cpp" "$foundation/PlistBinaryReader.cpp" "$foundation/PlistBinaryWriter.cpp" "$foundation/PlistXmlReader.cpp" "$foundation/PlistXmlWriter.cpp" "$foundation/MarkupEscape.cpp" \
  "$foundation/BinaryPlistCheck.cpp" "$foundation/OpenStepPlistReader.cpp" "$foundation/RegularFile.cpp" \
  "$foundation/PlistValue.cpp" "$foundation/PlistDictionary.cpp" "$foundation/SafeWrite.cpp" "$foundation/Assert.cpp" "$foundation/Log.cpp" \
  "$foundation/UserPathWalk.cpp" "$foundation/MobileUserScope.cpp" "$foundation/ProcessIdentity.cpp"

/usr/bin/python3 - "$out/corpus" <<'PY'
import plistlib, sys
out = sys.argv[1]
seeds = {
    "transmit": {"type": "transmit", "filename": "a.txt", "data": b"hello", "filesize": 10,
                 "datalength": 5, "offset": 5},
    "empty": {"type": "transmit", "filename": "e", "data": b"", "filesize": 0, "datalength": 0, "offset": 0},
    "ack": {"type": "ack", "filename": "a.txt", "offset": 5000},
    "hello": {"session": "eu.brumvek.zembo", "name": "host", "version": 1},
    "hostile": {"type": "transmit", "filename": "../x", "data": b"x", "filesize": 2 ** 62,
                "datalength": 1, "offset": 2 ** 40},
}
for name, value in seeds.items():
    with open("%s/%s" % (out, name), "wb") as f:
        f.write(plistlib.dumps(value, fmt=plistlib.FMT_BINARY))
PY

run_fuzzer "$out" "$seconds" 8192
