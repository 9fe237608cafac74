#!/usr/bin/env python3
"""Build-time checks of a DOS .COM image, from the ELF that ld wrote with
--emit-relocs and the flat binary that objcopy made of it.

1. Nothing in the resident kernel (KernelStart up to SwapImageStart) refers
   to code or data at or above SwapImageStart: once the program is resident
   that memory belongs to someone else. Every relocation whose place lies in
   the kernel must target an address below SwapImageStart; references to the
   layout symbols themselves (addresses used as numbers) are allowed.
2. Nothing outside the install-only section (InstallStart up to
   InstallEnd) but the start-up code of crt0.S (StartupStart up to
   StartupEnd) refers to anything in it: once the program is resident that
   room is the popups' heap, and the image a popup exchanges does not hold
   it. Within the section, only its tables (read-only data and data, above
   InstallCodeEnd) may hold the address of one of its functions: an address
   that its code takes could be kept where a popup would call it. The far
   entries that the start-up hands to itself through the kernel's service
   table lie first in the section, below InstallEntriesEnd, and are exempt.
3. Binary, bss, the 4 KiB stack, the 4,000-byte popup heap and the
   install-only section fit in 64 KiB.
4. The resident part (PSP to SwapImageStart, rounded up to a paragraph)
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
    "InitArrayStart", "InitArrayEnd", "StartupStart", "StartupEnd", "InstallStart",
    "InstallEntriesEnd", "InstallCodeEnd", "InstallEnd", "InstallLoad", "InstallBytes", "InstallLoadEnd",
    "MinimumEnd",
}

# The output sections of talvorin.ld that hold the image.
IMAGE_SECTIONS = {".entry", ".kernel", ".text", ".rodata", ".init_array", ".data", ".bss",
                  ".install"}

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


def references(elf):
    """Every reference of the loaded image: (place, target, pc_relative,
    symbol name, symbol value), and the problems met reading them."""
    found, problems = [], []
    for rel in elf.sections:
        if rel["type"] != SHT_REL or rel["info"] >= len(elf.sections):
            continue
        target_section = elf.sections[rel["info"]]
        if not target_section["flags"] & SHF_ALLOC:
            continue
        for k in range(rel["size"] // 8):
            place, info = struct.unpack_from("<II", elf.data, rel["offset"] + k * 8)
            kind = info & 0xFF
            name, symbol_value = symbol_name(elf, info >> 8, rel["link"])
            if kind not in RELOCATION_KINDS:
                problems.append(f"{place:04X}: relocation type {kind} against {name} "
                                "is not understood")
                continue
            size, pc_relative = RELOCATION_KINDS[kind]
            field = elf.read(place, size)
            if field is None:
                continue  # a place in bss holds no reference
            value = int.from_bytes(field, "little", signed=pc_relative)
            # The address reached: the stored value, or for a jump or call the
            # address after the field plus the displacement.
            target = (place + size + value) & 0xFFFF if pc_relative else value
            if name in LAYOUT_SYMBOLS:
                continue
            found.append((place, target, pc_relative, name, symbol_value))
    return found, problems


def kernel_violations(elf, refs):
    kernel_start = elf.symbol("KernelStart")
    swap_start = elf.symbol("SwapImageStart")
    problems = []
    for place, target, _, name, symbol_value in refs:
        if not kernel_start <= place < swap_start:
            continue
        if target >= swap_start or (symbol_value is not None and symbol_value >= swap_start):
            problems.append(f"{place:04X}: kernel refers to {name} at {target:04X}, "
                            f"above SwapImageStart {swap_start:04X}")
    return problems


def function_at(elf, address):
    """The name of a function (or a label) at an address, for the messages."""
    for sym in elf.symbols:
        if sym["type"] in (0, 2) and sym["value"] == address and sym["name"] \
                and sym["name"] not in LAYOUT_SYMBOLS:
            return sym["name"]
    return None


def install_violations(elf, refs):
    start, entries_end, code_end, end = (elf.symbol(s) for s in (
        "InstallStart", "InstallEntriesEnd", "InstallCodeEnd", "InstallEnd"))
    startup = (elf.symbol("StartupStart"), elf.symbol("StartupEnd"))
    functions = {sym["value"] for sym in elf.symbols
                 if sym["type"] == 2 and entries_end <= sym["value"] < code_end}
    problems = []
    for place, target, pc_relative, name, symbol_value in refs:
        inside = start <= target < end or (symbol_value is not None and
                                           start <= symbol_value < end)
        if not inside:
            continue
        if name.startswith("."):  # a section's symbol: name the function reached
            name = function_at(elf, target) or name
        if not start <= place < end:
            if not startup[0] <= place < startup[1]:
                problems.append(f"{place:04X}: {function_at_place(elf, place)} refers to "
                                f"install-only {name} at {target:04X}")
        elif not pc_relative and target in functions and place < code_end:
            problems.append(f"{place:04X}: the address of install-only "
                            f"{function_at(elf, target) or name} is taken by "
                            f"{function_at_place(elf, place)}")
    return problems


def function_at_place(elf, place):
    """The function or object that holds a place, for the messages."""
    best = None
    for sym in elf.symbols:
        if sym["type"] in (0, 1, 2) and sym["name"] and sym["name"] not in LAYOUT_SYMBOLS \
                and sym["value"] <= place:
            if best is None or sym["value"] > best["value"]:
                best = sym
    return best["name"] if best else "(unknown)"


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
    refs, problems = references(elf)
    problems += kernel_violations(elf, refs) + install_violations(elf, refs)
    for s in elf.sections:
        if s["flags"] & SHF_ALLOC and s["size"] and s["name"] not in IMAGE_SECTIONS:
            problems.append(f"section {s['name']} ({s['size']} bytes) has no place in the image")

    com_bytes = os.path.getsize(args.com)
    install_bytes = elf.symbol("InstallBytes")
    file_end = elf.symbol("InstallLoad") + install_bytes
    bss_bytes = elf.symbol("BssEnd") - elf.symbol("BssStart")
    heap_end = elf.symbol("HeapMinimumEnd")
    memory_end = elf.symbol("MinimumEnd")
    swap_start = elf.symbol("SwapImageStart")
    resident = (swap_start + 15) // 16 * 16

    if com_bytes != file_end - 0x100:
        problems.append(f"{name} holds {com_bytes} bytes, the image and the install-only "
                        f"section end at {file_end:04X}: something loadable lies outside them")
    if memory_end > SEGMENT_BYTES:
        problems.append(f"{name}: {com_bytes} bytes of binary, {bss_bytes} of bss, 4 KiB stack, "
                        f"4,000-byte heap and install-only section need {memory_end} bytes, "
                        "more than 64 KiB")
    if resident > args.budget:
        problems.append(f"{name}: resident part {resident} bytes, over the budget of "
                        f"{args.budget}")

    # The swap image as a resident copy without a mouse buffer keeps it: up to
    # the end of the 4,000-byte popup heap.
    print(f"{name}: {com_bytes} bytes; resident part {resident} bytes "
          f"({resident // 16} paragraphs, kernel {swap_start - elf.symbol('KernelStart')}); "
          f"swap image {heap_end - resident} bytes; install-only section {install_bytes} bytes "
          f"at {elf.symbol('InstallStart'):04X}; bss {bss_bytes} bytes; at start "
          f"{memory_end} of 65536 bytes")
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
