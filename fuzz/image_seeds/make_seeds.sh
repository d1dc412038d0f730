#!/usr/bin/env bash
# Makes the image fuzzer's committed seeds, fuzz/image_corpus: the smallest
# DLLs and shared objects that hold what blockhost inspect reads (an export,
# an import, a version resource, the start of a name block), a few KiB each,
# in the four formats: PE32, PE32+, ELF32 and ELF64. Needs the mingw-w64
# compilers of both widths and gcc with -m32.
set -euo pipefail
cd "$(dirname "$0")"
out=../image_corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in i686 x86_64; do
  $target-w64-mingw32-windres -O coff -i seed.rc -o "$work/seed_$target.o"
  $target-w64-mingw32-gcc -Os -shared -nostdlib -s -e DllMainCRTStartup -Wl,--file-alignment=16 \
    -Wl,--no-insert-timestamp -Wl,--dynamicbase,--nxcompat -o "$out/pe_$target.dll" seed_pe.c \
    "$work/seed_$target.o" -lkernel32
done
elf=(-Os -shared -fPIC -nostdlib -s -Wl,-z,max-page-size=16 -Wl,-z,noseparate-code)
gcc "${elf[@]}" -o "$out/elf64.so" seed_elf.c
gcc -m32 "${elf[@]}" -o "$out/elf32.so" seed_elf.c
