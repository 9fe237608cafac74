/* TALVORIN.COM: one 64 KiB segment, loaded by DOS at offset 100h after the
   PSP. Lowest first: the entry stub, the resident kernel (everything that
   stays in memory when the program goes resident), then the swappable image:
   all code and data that a popup can reach, bss, stack and heap. Above the
   heap's start-up room lies the install-only section: the code, read-only
   data and data that only the start-up uses. It is loaded right after the
   image's data and crt0.S moves it up to where it runs, before it lays out
   the stack and clears the bss. Going resident gives its room to the popups'
   heap, so no byte of it is part of the image that a popup exchanges.
   Nothing below SwapImageStart may refer to anything above it, and nothing
   outside the install-only section but crt0.S may refer into it;
   check_image.py proves both on every build. */

OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(EntryStub)

/* The program's stack, also the popups' (they start at its top) and that of
   the interrupts that come while the program runs, or nest in a popup. The
   deepest uses measured in DOSBox (tests/dosbox/test_stack_depth.py, which
   holds each under 70 % of this): /U 1,192 bytes, going resident 1,022,
   popups that run the set-up and a call 822, a direct run's set-up and
   call 710. */
StackBytes = 1792;
PopupHeapBytes = 4000;
/* The heap the start-up may use below the install-only section: the mouse
   state buffer, at most 1,000 bytes with its size word (LargestMouseState
   in popup/mouse_state.cpp). */
StartupHeapBytes = 1000;

SECTIONS
{
    . = 0x100;

    .entry : { KEEP(*(.entry)) }

    .kernel : {
        KernelStart = .;
        KEEP(*(.kernel.text .kernel.text.*))
        KEEP(*(.kernel.rodata .kernel.rodata.*))
        KEEP(*(.kernel.data .kernel.data.*))
        KEEP(*(.kernel.bss .kernel.bss.*))
        /* The kernel's C++ objects, by the object library they come from. */
        *_kernel.dir/*(.text .text.* .rodata .rodata.* .data .data.* .bss .bss.* COMMON)
        . = ALIGN(16);
        SwapImageStart = .;
    }

    .text : {
        /* The start-up code that runs before the install-only section is
           in place (crt0.S), and a test program's driver, which stays in
           the image. */
        StartupStart = .;
        *(.text.crt0)
        *_startup.dir/*(.text .text.*)
        StartupEnd = .;
        *(EXCLUDE_FILE(*_install.dir/*) .text EXCLUDE_FILE(*_install.dir/*) .text.*)
    }

    .rodata : {
        *(EXCLUDE_FILE(*_install.dir/*) .rodata EXCLUDE_FILE(*_install.dir/*) .rodata.*)
    }

    .init_array : {
        InitArrayStart = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        InitArrayEnd = .;
    }

    .data : {
        *(EXCLUDE_FILE(*_install.dir/*) .data EXCLUDE_FILE(*_install.dir/*) .data.*)
        . = ALIGN(2);
    }
    ImageEnd = .;

    .bss (NOLOAD) : {
        BssStart = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        BssEnd = .;
    }

    . = ALIGN(16);
    StackBottom = .;
    . += StackBytes;
    StackTop = .;
    HeapStart = .;
    InstallStart = HeapStart + StartupHeapBytes;
    HeapMinimumEnd = HeapStart + PopupHeapBytes;

    /* The objects of a program's install library (<target>_install.dir) and
       the functions marked INSTALL_ONLY (platform/install_only.h). */
    . = InstallStart;
    .install : AT(ImageEnd) {
        /* Far entries whose addresses the start-up hands out to itself
           (INSTALL_ENTRY), then the rest of the code, then its tables. */
        *(.install.entry)
        InstallEntriesEnd = .;
        *_install.dir/*(.text .text.*)
        *(.install.text)
        InstallCodeEnd = .;
        *_install.dir/*(.rodata .rodata.* .data .data.*)
        . = ALIGN(2);
    }
    InstallEnd = .;
    InstallLoad = LOADADDR(.install);
    InstallBytes = SIZEOF(.install);
    InstallLoadEnd = InstallLoad + InstallBytes;

    /* A command that ends at once (/U, the usage text, an invalid option)
       runs without the heap (crt0.S), but its code is install-only code,
       which runs above the heap's start-up room: /U used 1,194 bytes of the
       stack in DOSBox, the usage text 780. */
    CommandParagraphs = (InstallEnd + 15) / 16;
    MinimumEnd = MAX(HeapMinimumEnd, InstallEnd);
    MinimumParagraphs = (MinimumEnd + 15) / 16;

    ASSERT(MinimumEnd <= 0x10000,
           "TALVORIN.COM: image, bss, 4 KiB stack and 4,000-byte heap exceed 64 KiB")

    /DISCARD/ : {
        *(.comment)
        *(.note .note.*)
        *(.eh_frame .eh_frame_hdr)
        *(.debug*)
    }
}
