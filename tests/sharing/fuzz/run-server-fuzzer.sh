#!/usr/bin/env bash
# Builds one libFuzzer target of the web server's request readers (the login's Authorization
# value, the form upload reader under random splits, the Range / entity-tag / If readers) with
# clang++ straight from their sources against Qt Core, and runs it briefly on a seed corpus.
# Usage: run-server-fuzzer.sh SOURCE_DIR WORK_DIR Authorization|Multipart|HttpConditions [SECONDS]
# Exit 77 (skipped) when a tool is missing outside CI; a failure in CI.
set -euo pipefail
src=$1 work=$2 target=$3 seconds=${4:-10}

. "$src/tests/support/fuzz-common.sh"
fresh_fuzz_dir "$work/$target"
sharing="$src/src/sharing"
case $target in
  Authorization) sources=("$sharing/HttpAuthenticator.cpp" "$sharing/HttpRequest.cpp") ;;
  Multipart) sources=("$sharing/MultipartUploadReader.cpp") ;;
  HttpConditions) sources=("$sharing/HttpConditions.cpp") ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac
build_fuzzer "$out" "-I$src/src $(pkg-config --cflags Qt6Core)" "$(pkg-config --libs Qt6Core)" \
  "$src/tests/sharing/fuzz/${target}Fuzzer.cpp" "${sources[@]}"

seed() { printf '%b' "$2" >"$out/corpus/$1"; }
if [[ $target == Authorization ]]; then
  seed basic 'Basic dXNlcjpwYTpzcw=='
  seed digest 'Digest username="user", realm="Zembo Web Server", nonce="NONCE", uri="/a%20b/?x=1", qop=auth, nc=00000001, cnonce="c", response="00112233445566778899aabbccddeeff", opaque="o"'
  seed escaped 'Digest username="u\\"s", uri="/a,b=c", nonce=NONCE'
elif [[ $target == Multipart ]]; then
  seed body '\x05\x01\x40\x07\x02\x03\x11\x01--B\r\nContent-Disposition: form-data; name="file"; filename="C:\\\\x\\\\a.txt"\r\n\r\nhello\r\n--B\r\n\r\n--B--\r\n'
  seed near '\x01\x01\x01\x01\x01\x01\x01\x01\r\n--\r\n-B\r\n--B'
  seed type 'AAAAAAAAmultipart/form-data; boundary="B"'
else
  seed range '\x00\x10\x00\x00\x00\x00\x00\x00bytes=0-0'
  seed suffix '\xff\xff\xff\xff\xff\xff\xff\xffbytes=-1'
  seed open '\x05\x00\x00\x00\x00\x00\x00\x00bytes=100-'
  seed if '\x00\x00\x00\x00\x00\x00\x00\x00</a> (<opaquelocktoken:1> ["1-2-3"]) (Not <DAV:no-lock>)'
fi

run_fuzzer "$out" "$seconds" 4096
