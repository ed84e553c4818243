#!/usr/bin/env bash
# Builds one libFuzzer target of the FTP listing reader with clang++ straight from its sources
# and runs it briefly on a seed corpus of listing lines in every layout.
# Usage: run-fuzzer.sh SOURCE_DIR WORK_DIR LineCutter|MLSD|Unix|Windows [SECONDS]
# Exit 77 (skipped) when clang++ is missing outside CI; a failure in CI.
set -euo pipefail
src=$1 work=$2 target=$3 seconds=${4:-10}

. "$src/tests/support/fuzz-common.sh"
command -v clang++ >/dev/null || missing clang++

fresh_fuzz_dir "$work/$target"
net="$src/src/platform/net"
build_fuzzer "$out" "-I$src/src" "" "$src/tests/platform/net/fuzz/FtpListing${target}Fuzzer.cpp" \
  "$net/FtpListingParser.cpp" "$net/FtpLineCutter.cpp"

seed() { printf '%b' "$2" >"$out/corpus/$1"; }
seed mlsd 'type=file;size=1234;modify=20261201123456; a b -> c\r\n'
seed mlsd-dir 'type=dir;modify=20260101000000;UNIX.mode=0755; folder'
seed mlsd-cdir 'type=cdir; .'
seed unix '-rw-r--r--   1 user group  1234 Mar  1 12:34 file name'
seed unix-link 'lrwxrwxrwx   1 user group     7 Jan  5  2020 link -> target'
seed unix-dev 'crw-rw----   1 root tty    4, 64 Feb 29 12:34 tty0'
seed unix-total 'total 48'
seed unix-german '-rw-r--r-- 1 u g 5 M\303\244r  1 12:34 datei'
seed unix-french '-rw-r--r-- 1 u g 5 15 d\303\251c.  2020 fichier'
seed windows '12-14-26  09:05AM       <DIR>          My Folder'
seed windows-file '01-02-2024  13:45            1234 file.txt'
seed listing '\377\001\200total 8\r\n-rw-r--r-- 1 u g 10 Mar  1 12:34 a\r\n12-14-26  09:05AM  <DIR>  d\nlast'

run_fuzzer "$out" "$seconds" 4096
