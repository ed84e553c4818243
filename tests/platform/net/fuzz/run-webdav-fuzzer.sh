#!/usr/bin/env bash
# Builds one libFuzzer target of the WebDAV readers (multistatus answers, HTTP dates) with
# clang++ straight from their sources against Qt Core, and runs it briefly on a seed corpus.
# Usage: run-webdav-fuzzer.sh SOURCE_DIR WORK_DIR WebDAVMultistatus|HttpDate [SECONDS]
# Exit 77 (skipped) when clang++ is missing outside CI; a failure in CI.
set -euo pipefail
src=$1 work=$2 target=$3 seconds=${4:-10}

. "$src/tests/support/fuzz-common.sh"
fresh_fuzz_dir "$work/$target"
net="$src/src/platform/net"
build_fuzzer "$out" "-I$src/src $(pkg-config --cflags Qt6Core)" "$(pkg-config --libs Qt6Core)" \
  "$src/tests/platform/net/fuzz/${target}Fuzzer.cpp" "$net/${target}.cpp"

seed() { printf '%b' "$2" >"$out/corpus/$1"; }
if [[ $target == HttpDate ]]; then
  seed rfc1123 'Sun, 06 Nov 1994 08:49:37 GMT'
  seed rfc850 'Sunday, 06-Nov-94 08:49:37 GMT'
  seed asctime 'Sun Nov  6 08:49:37 1994'
  seed offset 'Sun, 06 Nov 1994 08:49:37 +0545'
  seed rfc3339 '1994-11-06T08:49:37.123456+05:45'
  seed rfc3339z '0001-01-01 00:00:00Z'
  seed late '9999-12-31T23:59:59-14:00'
else
  seed listing '\x07<?xml version="1.0" encoding="utf-8"?><D:multistatus xmlns:D="DAV:"><D:response><D:href>/d/</D:href><D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype><D:getlastmodified>Mon, 12 Jan 2015 10:00:00 GMT</D:getlastmodified></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response><D:response><D:href>/d/a%20b</D:href><D:propstat><D:prop><D:getcontentlength>5</D:getcontentlength><D:displayname>x</D:displayname><Z:q xmlns:Z="urn:z">1</Z:q></D:prop><D:status>HTTP/1.1 200</D:status></D:propstat><D:propstat><D:prop><D:creationdate/></D:prop><D:status>HTTP/1.1 404 Not Found</D:status></D:propstat></D:response></D:multistatus>'
  seed default '\x02<multistatus xmlns="DAV:"><response><href>/x</href><status>HTTP/1.1 423 Locked</status></response></multistatus>'
  seed quota '\x0f<D:multistatus xmlns:D="DAV:"><D:response><D:href>/</D:href><D:propstat><D:prop><D:quota-available-bytes>10</D:quota-available-bytes><D:quota-used-bytes>2</D:quota-used-bytes></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>'
  seed dtd '\x03<?xml version="1.0"?><!DOCTYPE m [<!ENTITY a "b">]><D:multistatus xmlns:D="DAV:"><D:response><D:href>&a;</D:href></D:response></D:multistatus>'
fi

run_fuzzer "$out" "$seconds" 4096
