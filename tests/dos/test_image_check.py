#!/usr/bin/env python3
"""Table of small programs linked with talvorin.ld, each with the verdict that
the build must reach: check_image.py rejects a kernel that refers above
SwapImageStart, the linker or the check rejects an image that does not fit,
a reference into the install-only section from anywhere but the start-up
and the section itself is rejected, and a clean kernel passes.

  test_image_check.py LINKER_SCRIPT CHECK_SCRIPT
"""
import os
import subprocess
import sys
import tempfile

START = """
    .code16
    .section .entry, "ax"
    .globl EntryStub
EntryStub:
    jmp Start
    .text
    .globl Start
Start:
    calll KernelRoutine
    movw $0x4C00, %ax
    int $0x21
    .globl OutsideRoutine
OutsideRoutine:
    retl
    .section .rodata
Message:
    .asciz "above"
"""

# name, kernel source, expected outcome ("pass" or a text the failure shows)
CASES = [
    ("clean kernel: own code and data, entry stub, layout symbols", """
    .section .kernel.text, "ax"
    .globl KernelRoutine
KernelRoutine:
    call KernelHelper
    movw KernelWord, %ax
    movw $SwapImageStart, %bx
    movw $HeapStart, %cx
    jmp 1f
1:  retl
KernelHelper:
    movw $EntryStub, %ax
    retw
    .section .kernel.data, "aw"
KernelWord:
    .word KernelHelper
    .section .kernel.bss, "aw", @nobits
    .skip 64
""", "pass"),
    ("kernel calls code above", """
    .section .kernel.text, "ax"
    .globl KernelRoutine
KernelRoutine:
    calll OutsideRoutine
    retl
""", "kernel refers to OutsideRoutine"),
    ("kernel jumps to the first byte above", """
    .section .kernel.text, "ax"
    .globl KernelRoutine
KernelRoutine:
    jmp EntryStub + 0
    jmp Start
    retl
""", "kernel refers to Start"),
    ("kernel takes a string from the read-only data above", """
    .section .kernel.text, "ax"
    .globl KernelRoutine
KernelRoutine:
    movw $Message, %dx
    retl
""", "kernel refers to .rodata"),
    ("kernel data holds the offset of code above", """
    .section .kernel.text, "ax"
    .globl KernelRoutine
KernelRoutine:
    retl
    .section .kernel.data, "aw"
    .word OutsideRoutine
""", "kernel refers to OutsideRoutine"),
    # The stub's 3-byte jump and the 2-byte retl put the kernel's bss at
    # 105h: 7,931 bytes of it end the resident part at 8,192, one more byte
    # takes it to the next paragraph.
    ("resident part exactly at its budget", """
    .section .kernel.text, "ax"
    .globl KernelRoutine
KernelRoutine:
    retl
    .section .kernel.bss, "aw", @nobits
    .skip 7931
""", "pass"),
    ("resident part one paragraph over its budget", """
    .section .kernel.text, "ax"
    .globl KernelRoutine
KernelRoutine:
    retl
    .section .kernel.bss, "aw", @nobits
    .skip 7932
""", "over the budget"),
    ("image, stack and heap beyond 64 KiB", """
    .section .kernel.text, "ax"
    .globl KernelRoutine
KernelRoutine:
    retl
    .bss
    .skip 60500
""", "exceed 64 KiB"),
]


# C++ in the kernel's own object library: the linker script takes every
# section of an object in a folder named <library>_kernel.dir into the kernel.
# name, C++ source of the kernel object, expected outcome. The assembly part
# has a KernelRoutine that calls the C++ entry.
KERNEL_OBJECT_CASES = [
    ("kernel object: code, string literal, data and bss stay below", """
extern "C" void Outside();
static const char Text[] = "kept in the kernel";
volatile char Copy[4];
volatile unsigned short Counter = 7;
extern "C" void KernelEntry() {
    for (int i = 0; i < 4; ++i) Copy[i] = Text[i + Counter];
    Counter = static_cast<unsigned short>(Counter + 1);
}
""", "pass"),
    ("kernel object calls code above", """
extern "C" void OutsideRoutine();
extern "C" void KernelEntry() { OutsideRoutine(); }
""", "kernel refers to OutsideRoutine"),
]

KERNEL_OBJECT_START = """
    .section .kernel.text, "ax"
    .globl KernelRoutine
KernelRoutine:
    calll KernelEntry
    retl
"""


# The install-only section: an object of a folder named <library>_install.dir
# (assembly here), and functions in .install.text or .install.entry of any
# object. name, source of the main object (added to a plain kernel), source
# of the install object, expected outcome.
PLAIN_KERNEL = """
    .section .kernel.text, "ax"
    .globl KernelRoutine
KernelRoutine:
    retl
"""
STARTUP_CALLS_INSTALL = """
    .section .text.crt0, "ax"
    calll InstallRoutine
"""
INSTALL_CASES = [
    ("install-only code called from the start-up, calling the image, with its own tables",
     STARTUP_CALLS_INSTALL, """
    .text
    .globl InstallRoutine
InstallRoutine:
    calll OutsideRoutine
    calll Marked
    movw $Text, %dx
    movw $InstallEntry, %ax
    calll *Table
    retl
InstallHelper:
    retl
    .section .install.entry, "ax"
InstallEntry:
    retl
    .section .install.text, "ax"
Marked:
    retl
    .section .rodata
Table:
    .long InstallHelper
Text:
    .asciz "install"
    .data
    .word 7
""", "pass"),
    ("image code calls install-only code", STARTUP_CALLS_INSTALL + """
    .text
    calll InstallHelper
""", """
    .text
    .globl InstallRoutine, InstallHelper
InstallRoutine:
InstallHelper:
    retl
""", "refers to install-only InstallHelper"),
    ("image data keeps the address of install-only code", STARTUP_CALLS_INSTALL + """
    .data
    .word InstallRoutine
""", """
    .text
    .globl InstallRoutine
InstallRoutine:
    retl
""", "refers to install-only InstallRoutine"),
    ("image code reads an install-only table", STARTUP_CALLS_INSTALL + """
    .text
    movw InstallWords, %ax
""", """
    .text
    .globl InstallRoutine
InstallRoutine:
    retl
    .section .rodata
    .globl InstallWords
InstallWords:
    .word 1, 2
""", "refers to install-only InstallWords"),
    ("install-only code takes the address of its own function", STARTUP_CALLS_INSTALL, """
    .text
    .globl InstallRoutine
InstallRoutine:
    movw $InstallHelper, %ax
    retl
    .type InstallHelper, @function
InstallHelper:
    retl
""", "address of install-only InstallHelper"),
    ("image code calls a function marked install-only", STARTUP_CALLS_INSTALL + """
    .text
    calll Marked
    .section .install.text, "ax"
Marked:
    retl
""", """
    .text
    .globl InstallRoutine
InstallRoutine:
    retl
""", "refers to install-only Marked"),
]


CASE_BUDGET = 8192


def run_case(folder, linker_script, check_script, index, source, kernel_cpp=None,
             install_asm=None):
    asm = os.path.join(folder, f"case{index}.S")
    obj = os.path.join(folder, f"case{index}.o")
    elf = os.path.join(folder, f"case{index}.elf")
    com = os.path.join(folder, f"CASE{index}.COM")
    with open(asm, "w") as f:
        f.write(START + source + '\n    .section .note.GNU-stack, "", @progbits\n')
    objects = [obj]
    steps = [["gcc", "-m16", "-march=i386", "-c", asm, "-o", obj]]
    if kernel_cpp is not None:
        library = os.path.join(folder, f"case{index}_kernel.dir")
        os.makedirs(library, exist_ok=True)
        cpp = os.path.join(library, "kernel.cpp")
        kernel_obj = os.path.join(library, "kernel.cpp.o")
        with open(cpp, "w") as f:
            f.write(kernel_cpp)
        steps.append(["g++", "-m16", "-march=i386", "-Os", "-ffreestanding", "-fno-pic",
                      "-fno-pie", "-fno-exceptions", "-fno-asynchronous-unwind-tables",
                      "-ffunction-sections", "-fdata-sections", "-fno-jump-tables",
                      "-c", cpp, "-o", kernel_obj])
        objects.insert(0, kernel_obj)
    if install_asm is not None:
        library = os.path.join(folder, f"case{index}_install.dir")
        os.makedirs(library, exist_ok=True)
        install_src = os.path.join(library, "install.S")
        install_obj = os.path.join(library, "install.S.o")
        with open(install_src, "w") as f:
            f.write("    .code16\n" + install_asm +
                    '\n    .section .note.GNU-stack, "", @progbits\n')
        steps.append(["gcc", "-m16", "-march=i386", "-c", install_src, "-o", install_obj])
        objects.append(install_obj)
    steps += [
        ["ld", "-m", "elf_i386", "-nostdlib", "-T", linker_script, "--emit-relocs",
         "--no-warn-rwx-segments", "-o", elf] + objects,
        ["objcopy", "-O", "binary", elf, com],
        # The budget cases are sized for 8,192 bytes, whatever the
        # program's own budget is at the moment.
        [sys.executable, check_script, elf, com, "--budget", str(CASE_BUDGET)],
    ]
    output = ""
    for step in steps:
        result = subprocess.run(step, capture_output=True, text=True)
        output += result.stdout + result.stderr
        if result.returncode != 0:
            return False, output
    return True, output


def main():
    linker_script, check_script = sys.argv[1], sys.argv[2]
    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="talvorin-imagecheck-") as folder:
        for index, (name, source, expected) in enumerate(CASES):
            ok, output = run_case(folder, linker_script, check_script, index, source)
            if expected == "pass":
                good = ok
            else:
                good = not ok and expected in output
            print(f"{'ok  ' if good else 'FAIL'} {name}")
            if not good:
                print("    " + output.strip().replace("\n", "\n    "))
            passed += good
            failed += not good
        for offset, (name, cpp, expected) in enumerate(KERNEL_OBJECT_CASES):
            index = len(CASES) + offset
            ok, output = run_case(folder, linker_script, check_script, index,
                                  KERNEL_OBJECT_START, kernel_cpp=cpp)
            good = ok if expected == "pass" else (not ok and expected in output)
            print(f"{'ok  ' if good else 'FAIL'} {name}")
            if not good:
                print("    " + output.strip().replace("\n", "\n    "))
            passed += good
            failed += not good
        for offset, (name, source, install_asm, expected) in enumerate(INSTALL_CASES):
            index = len(CASES) + len(KERNEL_OBJECT_CASES) + offset
            ok, output = run_case(folder, linker_script, check_script, index,
                                  PLAIN_KERNEL + source, install_asm=install_asm)
            good = ok if expected == "pass" else (not ok and expected in output)
            print(f"{'ok  ' if good else 'FAIL'} {name}")
            if not good:
                print("    " + output.strip().replace("\n", "\n    "))
            passed += good
            failed += not good
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
