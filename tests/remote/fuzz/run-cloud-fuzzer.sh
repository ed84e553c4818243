#!/usr/bin/env bash
# Builds one libFuzzer target of the cloud stores' readers (Dropbox and Box answers, the sign-in
# listener's request head) with clang++ straight from their sources against Qt Core, and
# runs it briefly on a seed corpus.
# Usage: run-cloud-fuzzer.sh SOURCE_DIR WORK_DIR DropboxAnswer|BoxAnswer|OAuthRedirectRequest [SECONDS]
# Exit 77 (skipped) when clang++ is missing outside CI; a failure in CI.
set -euo pipefail
src=$1 work=$2 target=$3 seconds=${4:-10}

. "$src/tests/support/fuzz-common.sh"
fresh_fuzz_dir "$work/$target"
build_fuzzer "$out" "-I$src/src $(pkg-config --cflags Qt6Core)" "$(pkg-config --libs Qt6Core)" \
  "$src/tests/remote/fuzz/${target}Fuzzer.cpp" "$src/src/remote/${target}.cpp"

seed() { printf '%b' "$2" >"$out/corpus/$1"; }
if [[ $target == DropboxAnswer ]]; then
  seed page '{"entries":[{".tag":"file","name":"a","path_display":"/a","size":5,"server_modified":"2024-01-02T03:04:05Z","rev":"1"},{".tag":"folder","name":"d"},{".tag":"deleted","name":"x"}],"cursor":"c","has_more":true}'
  seed error '{"error_summary":"path/conflict/file/..","error":{".tag":"path"}}'
  seed token '{"access_token":"a","token_type":"bearer","refresh_token":"r","account_id":"dbid:1"}'
elif [[ $target == BoxAnswer ]]; then
  seed page '{"entries":[{"type":"file","id":"12","name":"a","size":5,"modified_at":"2024-01-02T03:04:05-08:00"},{"type":"folder","id":"3","name":"d"},{"type":"web_link","id":"9"}],"limit":2,"next_marker":"m2"}'
  seed error '{"type":"error","status":409,"code":"item_name_in_use","context_info":{"conflicts":[{"type":"file","id":"7","name":"x"}]}}'
  seed upload '{"total_count":1,"entries":[{"type":"file","id":"8","name":"u","size":1}]}'
  seed token '{"access_token":"a","refresh_token":"r","expires_in":3600,"token_type":"bearer"}'
else
  seed get 'GET /dropbox?code=abc&state=s%2B HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n'
  seed denied 'GET /box?error=access_denied&state=x HTTP/1.0\r\n\r\n'
fi

run_fuzzer "$out" "$seconds" 4096
