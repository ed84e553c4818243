#!/usr/bin/env bash
# Builds the file-system probe's libFuzzer target with clang++ and runs it briefly on the
# heads of images made here by the real tools (ext4, FAT, ISO 9660, squashfs, HFS, a DOS
# and a GPT partition table).
# Usage: run-fuzzer.sh SOURCE_DIR WORK_DIR [SECONDS]
# Exit 77 (skipped) when a tool is missing outside CI; a failure in CI.
set -euo pipefail
src=$1 work=$2 seconds=${3:-15}

. "$src/tests/support/fuzz-common.sh"
for tool in clang++ pkg-config mkfs.ext4 mkfs.vfat xorriso mksquashfs hformat sfdisk truncate; do
  command -v "$tool" >/dev/null || missing "$tool"
done

out="$work/FileSystemProbe"
rm -rf "$out"
mkdir -p "$out/corpus" "$out/artifacts" "$out/seed/tree"
build_fuzzer "$out" "-I$src/src $(pkg-config --cflags Qt6Core blkid)" "$(pkg-config --libs Qt6Core blkid)" \
  "$src/tests/platform/device/fuzz/FileSystemProbeFuzzer.cpp" "$src/src/platform/device/FileSystemProbe.cpp"

seed="$out/seed"
max=262144
printf 'a file\n' >"$seed/tree/a.txt"
image() { rm -f "$1" && truncate -s "$2" "$1"; }
image "$seed/ext4.img" 1M && mkfs.ext4 -q -F "$seed/ext4.img" >/dev/null 2>&1
image "$seed/fat.img" 1M && mkfs.vfat "$seed/fat.img" >/dev/null
xorriso -as mkisofs -quiet -o "$seed/iso.img" "$seed/tree" >/dev/null 2>&1
mksquashfs "$seed/tree" "$seed/squash.img" -quiet -noappend >/dev/null
image "$seed/hfs.img" 1M && hformat -l Seed "$seed/hfs.img" >/dev/null
image "$seed/dos.img" 1M && printf 'start=64, size=1024, type=83\n' | sfdisk -q "$seed/dos.img" >/dev/null &&
  mkfs.ext4 -q -F -E offset=32768 "$seed/dos.img" 512k >/dev/null 2>&1
image "$seed/gpt.img" 1M && printf 'label: gpt\nstart=40, size=400\n' | sfdisk -q "$seed/gpt.img" >/dev/null &&
  mkfs.vfat --offset=40 "$seed/gpt.img" 200 >/dev/null
for f in "$seed"/*.img; do head -c "$max" "$f" >"$out/corpus/$(basename "$f")"; done

run_fuzzer "$out" "$seconds" "$max"
