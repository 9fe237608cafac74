/* TALVORIN.COM: one 64 KiB segment, loaded by DOS at offset 100h after the
   PSP. Lowest first: the entry stub, the resident kernel (everything that
   stays in memory when the program goes resident), then the swappable image:
   start-up and all other code, read-only data, data, bss, stack and heap.
   Nothing below SwapImageStart may refer to anything above it; check_image.py
   proves that on every build. */

OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(EntryStub)

/* The program's stack, also the popups' (their procedure's frame is smaller
   than the main procedure's) and that of the interrupts that come while the
   program runs. The deepest use measured in DOSBox was 1,234 bytes over the
   set-up, calls, options and two-terminal tests, and 798 over a call with
   the interrupts on this stack, as they are in a popup
   (tests/dosbox/test_stack_depth.py, which holds it under 70 % of this). */
StackBytes = 2048;
PopupHeapBytes = 4000;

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
        *(.text.crt0)
        *(.text .text.*)
    }

    .rodata : {
        *(.rodata .rodata.*)
    }

    .init_array : {
        InitArrayStart = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        InitArrayEnd = .;
    }

    .data : {
        *(.data .data.*)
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
    /* A command that ends at once (/U, the usage text, an invalid option)
       runs without the heap (crt0.S): /U used 1,194 bytes of the stack in
       DOSBox, the usage text 780. */
    CommandParagraphs = StackTop / 16;
    HeapStart = .;
    . += PopupHeapBytes;
    HeapMinimumEnd = .;
    MinimumParagraphs = (HeapMinimumEnd + 15) / 16;

    ASSERT(HeapMinimumEnd <= 0x10000,
           "TALVORIN.COM: image, bss, 4 KiB stack and 4,000-byte heap exceed 64 KiB")

    /DISCARD/ : {
        *(.comment)
        *(.note .note.*)
        *(.eh_frame .eh_frame_hdr)
        *(.debug*)
    }
}
