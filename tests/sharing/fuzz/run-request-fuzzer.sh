#!/usr/bin/env bash
# Builds the libFuzzer target of whole raw requests into a running web server: the server's
# sources (src/sharing with its screens) compiled by clang++ with coverage and the sanitizers,
# linked with the rest of the program's libraries as the build made them (the link line of
# the web server's benchmark read from the build's ninja files), and runs it briefly on a
# seed corpus of requests.
# Usage: run-request-fuzzer.sh SOURCE_DIR BUILD_DIR WORK_DIR [SECONDS]
# Exit 77 (skipped) when a tool is missing outside CI; a failure in CI.
set -euo pipefail
src=$1 build=$2 work=$3 seconds=${4:-10}

. "$src/tests/support/fuzz-common.sh"
command -v ninja >/dev/null || missing ninja

fresh_fuzz_dir "$work/RawRequest"
# The libraries the server stands on, as built: every static library and shared object of
# the benchmark's link line but the server's own, in one group (they refer to each other).
libs=()
while read -r item; do
  case $item in
    *libzembo_sharing.a | *libgtest*.a | *libgmock*.a | *libzembo_test_*.a) ;;
    /*.a | /*.so* ) libs+=("$item") ;;
    *.a) libs+=("$build/$item") ;;
  esac
done < <(ninja -C "$build" -t commands bench_web_server | tail -n 1 | tr ' ' '\n')
((${#libs[@]} > 0)) || missing "the benchmark bench_web_server in $build (ZEMBO_BUILD_BENCH)"
for lib in "${libs[@]}"; do
  [[ -e $lib ]] || { echo "not built: $lib (build the benchmark bench_web_server first)" >&2; exit 1; }
done

# The server's include paths and definitions as the build compiles it (read off its moc output,
# which every build of the library has); its moc output too.
cflags=()
previous=""
while read -r item; do
  if [[ $previous == -isystem ]]; then
    cflags+=(-isystem "$item")
  else
    case $item in -I* | -D*) cflags+=("${item//\\/}") ;; esac
  fi
  previous=$item
done < <(ninja -C "$build" -t commands src/sharing/CMakeFiles/zembo_sharing.dir/zembo_sharing_autogen/mocs_compilation.cpp.o |
  tail -n 1 | tr ' ' '\n')
autogen="$build/src/sharing/zembo_sharing_autogen/mocs_compilation.cpp"
[[ -e $autogen ]] || { echo "not built: $autogen" >&2; exit 1; }
# (the moc output covers the screens too, so their sources come along)
mapfile -t sources < <(ls "$src"/src/sharing/*.cpp "$src"/src/sharing/ui/*.cpp)
build_fuzzer "$out" "${cflags[*]}" "-Wl,--start-group ${libs[*]} -Wl,--end-group -lpthread" \
  "$src/tests/sharing/fuzz/RawRequestFuzzer.cpp" "${sources[@]}" "$autogen"

seed() { printf '%b' "$2" >"$out/corpus/$1"; }
seed get '\x00GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'
seed file '\x00GET /file.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=0-0\r\nIf-None-Match: "x"\r\n\r\n'
seed escape '\x00GET /%2e%2e/canary HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /out HTTP/1.1\r\nHost: localhost\r\n\r\n'
seed propfind '\x00PROPFIND /folder/ HTTP/1.1\r\nHost: 127.0.0.1\r\nDepth: 1\r\nContent-Length: 91\r\n\r\n<?xml version="1.0"?><D:propfind xmlns:D="DAV:"><D:prop><D:getetag/></D:prop></D:propfind>\n'
seed put '\x00PUT /folder/new.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n'
seed move '\x00MOVE /folder/new.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nDestination: http://127.0.0.1/../x\r\n\r\n'
seed lock '\x00LOCK /file.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nTimeout: Second-60\r\nContent-Length: 160\r\n\r\n<?xml version="1.0"?><D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/></D:locktype><D:owner>me</D:owner></D:lockinfo>'
seed upload '\x00POST /upload?dir=/folder/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: 84\r\n\r\n--B\r\nContent-Disposition: form-data; name="file"; filename="..\\\\a.txt"\r\n\r\nhi\r\n--B--\r\n'
seed basic '\x01GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic dXNlcjpwYXNz\r\n\r\n'
seed digest '\x02OPTIONS / HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Digest username="user", nonce="x", uri="/", response="0"\r\n\r\n'

run_fuzzer "$out" "$seconds" 4096
