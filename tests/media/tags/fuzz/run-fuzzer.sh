#!/usr/bin/env bash
# Builds one tag parser's libFuzzer target with clang++ straight from its sources and runs
# it briefly on a seed corpus of real files made here by ffmpeg, mutagen and AtomicParsley.
# Usage: run-fuzzer.sh SOURCE_DIR WORK_DIR ID3TagReader|MPEG4AtomReader [SECONDS]
# Exit 77 (skipped) when a tool is missing outside CI; a failure in CI.
set -euo pipefail
src=$1 work=$2 target=$3 seconds=${4:-15}

. "$src/tests/support/fuzz-common.sh"
for tool in clang++ pkg-config ffmpeg; do command -v "$tool" >/dev/null || missing "$tool"; done

fresh_fuzz_dir "$work/$target"
tags="$src/src/media/tags"
# The file source opens through the platform's regular-file check, which is Qt Core.
build_fuzzer "$out" "-I$src/src $(pkg-config --cflags Qt6Core)" "$(pkg-config --libs Qt6Core)" \
  "$src/tests/media/tags/fuzz/${target}Fuzzer.cpp" "$tags/${target}.cpp" \
  "$tags/MemoryByteSource.cpp" "$tags/FileByteSource.cpp" "$tags/BufferedByteSource.cpp" \
  "$tags/UnsynchronisedByteSource.cpp" "$tags/MPEGAudioFrame.cpp" "$tags/GenreNames.cpp" "$tags/UTF8Text.cpp" "$src/src/platform/foundation/RegularFile.cpp"

tone() { ffmpeg -v error -nostdin -f lavfi -i sine=duration=0.1 "$@"; }
case "$target" in
  ID3TagReader)
    command -v /usr/bin/python3 >/dev/null || missing python3
    ffmpeg -v error -nostdin -f lavfi -i color=c=red:s=8x8 -frames:v 1 -y "$out/pic.jpg"
    tone -c:a libmp3lame -id3v2_version 3 -metadata title=Seed -metadata artist=A -y "$out/corpus/ffmpeg3.mp3"
    tone -c:a libmp3lame -id3v2_version 4 -metadata title=Seed -metadata genre=Rock -y "$out/corpus/ffmpeg4.mp3"
    for spec in "3 0" "3 1" "4 0"; do
      set -- $spec
      cp "$out/corpus/ffmpeg3.mp3" "$out/corpus/mutagen$1$2.mp3"
      /usr/bin/python3 "$src/tests/media/tags/id3fixture.py" "$out/corpus/mutagen$1$2.mp3" "$1" "$2" "$out/pic.jpg"
    done
    # Only the tags matter: cut the seeds after their first 4 KiB.
    for f in "$out"/corpus/*.mp3; do head -c 4096 "$f" >"$f.cut" && mv "$f.cut" "$f"; done
    ;;
  MPEG4AtomReader)
    command -v AtomicParsley >/dev/null || missing AtomicParsley
    ffmpeg -v error -nostdin -f lavfi -i color=c=red:s=8x8 -frames:v 1 -y "$out/pic.jpg"
    tone -c:a aac -metadata title=Seed -metadata artist=A -metadata track=1/2 -y "$out/corpus/ffmpeg.m4a"
    cp "$out/corpus/ffmpeg.m4a" "$out/corpus/ap.m4a"
    AtomicParsley "$out/corpus/ap.m4a" --artwork "$out/pic.jpg" --bpm 90 --compilation true --genre Rock --overWrite >/dev/null
    ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac

run_fuzzer "$out" "$seconds" 65536
