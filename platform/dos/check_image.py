#!/usr/bin/env python3
"""Build-time checks of a DOS .COM image, from the ELF that ld wrote with
--emit-relocs and the flat binary that objcopy made of it.

1. Nothing in the resident kernel (KernelStart up to SwapImageStart) refers
   to code or data at or above SwapImageStart: once the program is resident
   that memory belongs to someone else. Every relocation whose place lies in
   the kernel must target an address below SwapImageStart; references to the
   layout symbols themselves (addresses used as numbers) are allowed.
2. Binary, bss, the 4 KiB stack and the 4,000-byte popup heap fit in 64 KiB.
3. The resident part (PSP to SwapImageStart, rounded up to a paragraph)
   stays within its budget.

Prints the sizes. On failure it removes the outputs, so that the next build
runs the check again, and exits non-zero.
"""
import argparse
import os
import struct
import sys

SHT_SYMTAB = 2
SHT_REL = 9
SHF_ALLOC = 2

# i386 relocation types: (field size, PC-relative)
RELOCATION_KINDS = {
    1: (4, False),   # R_386_32
    2: (4, True),    # R_386_PC32
    20: (2, False),  # R_386_16
    21: (2, True),   # R_386_PC16
    22: (1, False),  # R_386_8
    23: (1, True),   # R_386_PC8
}

# Symbols that stand for addresses of the layout, not for code or data.
LAYOUT_SYMBOLS = {
    "KernelStart", "SwapImageStart", "ImageEnd", "BssStart", "BssEnd",
    "StackBottom", "StackTop", "HeapStart", "HeapMinimumEnd", "MinimumParagraphs",
    "InitArrayStart", "InitArrayEnd",
}

# The output sections of talvorin.ld that hold the image.
IMAGE_SECTIONS = {".entry", ".kernel", ".text", ".rodata", ".init_array", ".data", ".bss"}

SEGMENT_BYTES = 0x10000
RESIDENT_BUDGET = 8192


class Elf:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:4] != b"\x7fELF" or d[4] != 1 or d[5] != 1:
            raise SystemExit(f"{path}: not a 32-bit little-endian ELF file")
        (shoff,) = struct.unpack_from("<I", d, 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", d, 0x2E)
        self.sections = []
        for i in range(shnum):
            fields = struct.unpack_from("<IIIIIIIIII", d, shoff + i * shentsize)
            name, stype, flags, addr, offset, size, link, info, _, entsize = fields
            self.sections.append(dict(name_offset=name, type=stype, flags=flags, addr=addr,
                                      offset=offset, size=size, link=link, info=info,
                                      entsize=entsize))
        names = self.sections[shstrndx]
        for s in self.sections:
            s["name"] = self.string(names, s["name_offset"])
        self.symbols = []
        for s in self.sections:
            if s["type"] == SHT_SYMTAB:
                strings = self.sections[s["link"]]
                for j in range(s["size"] // 16):
                    name, value, _, info, _, shndx = struct.unpack_from(
                        "<IIIBBH", d, s["offset"] + j * 16)
                    self.symbols.append(dict(name=self.string(strings, name), value=value,
                                             type=info & 0xF, shndx=shndx))
        self.by_name = {sym["name"]: sym["value"] for sym in self.symbols if sym["name"]}

    def string(self, section, offset):
        start = section["offset"] + offset
        end = self.data.index(b"\0", start)
        return self.data[start:end].decode()

    def read(self, address, size):
        """Bytes of the loaded image at an address (None where nothing is loaded)."""
        for s in self.sections:
            if s["flags"] & SHF_ALLOC and s["type"] != 8 and \
                    s["addr"] <= address and address + size <= s["addr"] + s["size"]:
                start = s["offset"] + address - s["addr"]
                return self.data[start:start + size]
        return None

    def symbol(self, name):
        if name not in self.by_name:
            raise SystemExit(f"layout symbol {name} missing from the image")
        return self.by_name[name]


def symbol_name(elf, index, symtab_index):
    if index == 0:
        return "(none)", None
    symtab = elf.sections[symtab_index]
    name, value, _, info, _, shndx = struct.unpack_from(
        "<IIIBBH", elf.data, symtab["offset"] + index * 16)
    text = elf.string(elf.sections[symtab["link"]], name)
    if (info & 0xF) == 3 and shndx < len(elf.sections):  # section symbol
        return elf.sections[shndx]["name"], None
    return text, value


def kernel_violations(elf):
    kernel_start = elf.symbol("KernelStart")
    swap_start = elf.symbol("SwapImageStart")
    problems = []
    for rel in elf.sections:
        if rel["type"] != SHT_REL or rel["info"] >= len(elf.sections):
            continue
        target_section = elf.sections[rel["info"]]
        if not target_section["flags"] & SHF_ALLOC:
            continue
        for k in range(rel["size"] // 8):
            place, info = struct.unpack_from("<II", elf.data, rel["offset"] + k * 8)
            if not kernel_start <= place < swap_start:
                continue
            kind = info & 0xFF
            name, symbol_value = symbol_name(elf, info >> 8, rel["link"])
            if kind not in RELOCATION_KINDS:
                problems.append(f"{place:04X}: relocation type {kind} against {name} "
                                "is not understood")
                continue
            size, pc_relative = RELOCATION_KINDS[kind]
            field = elf.read(place, size)
            if field is None:
                continue  # a place in the kernel's bss holds no reference
            value = int.from_bytes(field, "little", signed=pc_relative)
            # The address reached: the stored value, or for a jump or call the
            # address after the field plus the displacement.
            target = (place + size + value) & 0xFFFF if pc_relative else value
            if name in LAYOUT_SYMBOLS:
                continue
            if target >= swap_start or (symbol_value is not None and symbol_value >= swap_start):
                problems.append(f"{place:04X}: kernel refers to {name} at {target:04X}, "
                                f"above SwapImageStart {swap_start:04X}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("elf")
    parser.add_argument("com")
    parser.add_argument("--name", default=None, help="name to print (default: the .COM's)")
    parser.add_argument("--budget", type=int, default=RESIDENT_BUDGET,
                        help="most bytes the resident part may have (default: %(default)s)")
    args = parser.parse_args()
    name = args.name or os.path.basename(args.com)

    elf = Elf(args.elf)
    problems = kernel_violations(elf)
    for s in elf.sections:
        if s["flags"] & SHF_ALLOC and s["size"] and s["name"] not in IMAGE_SECTIONS:
            problems.append(f"section {s['name']} ({s['size']} bytes) has no place in the image")

    com_bytes = os.path.getsize(args.com)
    image_end = elf.symbol("ImageEnd")
    bss_bytes = elf.symbol("BssEnd") - elf.symbol("BssStart")
    heap_end = elf.symbol("HeapMinimumEnd")
    swap_start = elf.symbol("SwapImageStart")
    resident = (swap_start + 15) // 16 * 16

    if com_bytes != image_end - 0x100:
        problems.append(f"{name} holds {com_bytes} bytes, the image ends at {image_end:04X}: "
                        "something loadable lies outside the image")
    if heap_end > SEGMENT_BYTES:
        problems.append(f"{name}: {com_bytes} bytes of binary, {bss_bytes} of bss, 4 KiB stack "
                        f"and 4,000-byte heap need {heap_end} bytes, more than 64 KiB")
    if resident > args.budget:
        problems.append(f"{name}: resident part {resident} bytes, over the budget of "
                        f"{args.budget}")

    print(f"{name}: {com_bytes} bytes; resident part {resident} bytes "
          f"({resident // 16} paragraphs, kernel {swap_start - elf.symbol('KernelStart')}); swap image {heap_end - resident} bytes; "
          f"bss {bss_bytes} bytes; with stack and heap {heap_end} of 65536 bytes")
    if problems:
        for p in problems:
            print(f"error: {p}", file=sys.stderr)
        for path in (args.com, args.elf):
            if os.path.exists(path):
                os.remove(path)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
