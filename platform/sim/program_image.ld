/* The host build's program image: the shared code's data and bss, gathered
   into one range that the simulated PC shows at the program's segment
   (platform/sim/sim_pc.cpp), so that a swap of the image moves the program's
   real state. The kernel's data comes first; the swap image starts after it,
   on a paragraph, as on DOS. Added to every link of talvorin_core. */
SECTIONS
{
    /* The undefined-behaviour sanitizer's descriptors are no program data:
       taken first, they stay out of the image (its size is the segment's). */
    .talvorin_sanitizer_data :
    {
        *(.data..Lubsan_* .data.rel.local..Lubsan_* .data.rel.ro.local..Lubsan_*)
    }
    .talvorin_image : ALIGN(16)
    {
        TalvorinImageStart = .;
        *libtalvorin_kernel.a:*(.data .data.* .bss .bss.* COMMON)
        . = ALIGN(16);
        TalvorinSwapImageStart = .;
        *libtalvorin_core.a:*(.data .data.* .bss .bss.* COMMON)
        . = ALIGN(16);
        TalvorinImageEnd = .;
    }
}
INSERT AFTER .bss;
