#!/usr/bin/env bash
# Builds one archive libFuzzer target with clang++ from its sources and runs it briefly on
# seeds made here by the real tools (zip, tar, 7z, ar, cpio, gzip, xz).
# Usage: run-fuzzer.sh SOURCE_DIR WORK_DIR ArchiveListing|ArchiveExtraction|SevenZipListing [SECONDS]
# Exit 77 (skipped) when a tool is missing outside CI; a failure in CI.
set -euo pipefail
src=$1 work=$2 target=$3 seconds=${4:-15}

. "$src/tests/support/fuzz-common.sh"
for tool in clang++ pkg-config zip tar 7z ar gzip xz; do command -v "$tool" >/dev/null || missing "$tool"; done

out="$work/$target"
rm -rf "$out"
mkdir -p "$out/corpus" "$out/artifacts" "$out/seed/tree/sub"
archive="$src/src/core/archive"
case "$target" in
  ArchiveListing)
    build_fuzzer "$out" "-I$src/src $(pkg-config --cflags Qt6Core libarchive)" \
      "$(pkg-config --libs Qt6Core libarchive zlib)" "$src/tests/core/archive/fuzz/ArchiveListingFuzzer.cpp" \
      "$archive/ArchiveReader.cpp" "$archive/ZipDirectory.cpp" "$src/src/platform/foundation/RegularFile.cpp" \
      "$src/src/platform/foundation/SafeWrite.cpp" "$src/src/platform/foundation/UserPathWalk.cpp" \
      "$src/src/platform/foundation/MobileUserScope.cpp" "$src/src/platform/foundation/ProcessIdentity.cpp" \
      "$src/src/platform/foundation/Log.cpp"
    ;;
  ArchiveExtraction)
    build_fuzzer "$out" "-I$src/src -I$src/src/core $(pkg-config --cflags Qt6Widgets libarchive)" \
      "$(pkg-config --libs Qt6Core libarchive zlib)" "$src/tests/core/archive/fuzz/ArchiveExtractionFuzzer.cpp" \
      "$src/tests/core/archive/fuzz/FileNameRule.cpp" "$archive/ArchiveExtractor.cpp" \
      "$archive/ArchiveReader.cpp" "$archive/ZipDirectory.cpp" "$src/src/core/local/LocalFileOperations.cpp" \
      "$src/src/core/local/TreeWalker.cpp" "$src/src/core/local/FolderSizeWalk.cpp" \
      "$src/src/platform/foundation/RegularFile.cpp" "$src/src/platform/foundation/SafeWrite.cpp" \
      "$src/src/core/helpers/UniqueFilePath.cpp" "$archive/MemberWriter.cpp" \
      "$src/src/platform/foundation/MobileUserScope.cpp" "$src/src/platform/foundation/ProcessIdentity.cpp" \
      "$src/src/platform/foundation/UserPathWalk.cpp" "$src/src/platform/foundation/Log.cpp"
    ;;
  SevenZipListing)
    build_fuzzer "$out" "-I$src/src $(pkg-config --cflags Qt6Core)" "$(pkg-config --libs Qt6Core)" \
      "$src/tests/core/archive/fuzz/SevenZipListingFuzzer.cpp" "$archive/SevenZipListing.cpp"
    ;;
  *) echo "unknown target $target" >&2; exit 2 ;;
esac

# The seeds: a small tree packed by each tool.
seed="$out/seed"
printf 'first member\n' >"$seed/tree/a.txt"
printf 'second \xe9\n' >"$seed/tree/sub/b.txt"
ln -s a.txt "$seed/tree/link"
(
  cd "$seed/tree"
  zip -qry "$seed/t.zip" .
  zip -qr -P pw "$seed/p.zip" a.txt
  # An encrypted link, whose target is decrypted by our own code.
  zip -qry -P pw "$seed/pl.zip" a.txt link
  # Names in UTF-8 only: read from the central directory without libarchive.
  zip -qry "$seed/u.zip" a.txt link
  printf 'streamed' | zip -q "$seed/s.zip" -
  tar -cf "$seed/t.tar" .
  tar -czf "$seed/t.tar.gz" .
  tar -cJf "$seed/t.tar.xz" .
  7z a -bd -y "$seed/t.7z" . >/dev/null
  7z a -bd -y -ppw -mhe=on "$seed/p.7z" a.txt >/dev/null
  ar rc "$seed/t.a" a.txt sub/b.txt
  if command -v cpio >/dev/null; then find . | cpio -o -H newc --quiet >"$seed/t.cpio"; fi
  gzip -c a.txt >"$seed/a.txt.gz"
)
# RAR archives, which no tool here makes, written block by block by the test oracle.
if command -v python3 >/dev/null; then
  for kind in rar4-encrypted rar5-plain rar5-encrypted; do
    python3 "$src/tests/core/archive/archive_oracle.py" rar "$kind" "$seed/$kind.rar"
  done
fi
case "$target" in
  ArchiveListing)
    for f in "$seed"/*.*; do cp "$f" "$out/corpus/"; done
    ;;
  ArchiveExtraction)
    for f in "$seed"/*.*; do cp "$f" "$out/corpus/"; done
    # The zip-slip table of the extraction tests, aimed at the fuzzer's folder "outside".
    command -v python3 >/dev/null || missing python3
    oracle="$src/tests/core/archive/archive_oracle.py"
    export ARCHIVE_FUZZ_BASE="$out/scratch"
    for kind in tar zip; do
      for c in $(python3 "$oracle" cases "$kind"); do
        python3 "$oracle" craft "$kind" "$out/corpus/slip-$c.$kind" "$c" "$ARCHIVE_FUZZ_BASE/outside"
      done
    done
    ;;
  SevenZipListing)
    for f in "$seed"/t.zip "$seed"/t.tar "$seed"/t.7z; do
      7z l -slt -ba -spd -- "$f" </dev/null >"$out/corpus/$(basename "$f").slt"
    done
    printf 'pw\n' | 7z l -slt -ba -spd -- "$seed/p.7z" >"$out/corpus/p.7z.slt" || true
    ;;
esac

run_fuzzer "$out" "$seconds" 65536
