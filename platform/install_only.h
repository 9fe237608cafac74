// Marks a function that only the start-up runs (installation, /U, the
// checks before going resident). On DOS it goes to the install-only section,
// which lies above the swap image's bss and stack, where the popups' heap
// will be: the image a popup exchanges holds none of it, and going resident
// hands its room to the heap. Nothing that a popup or the kernel can reach
// may call it or keep its address; the build check proves the first, and
// that its address is taken nowhere outside the section's own tables.
// Whole files of such code are placed by their object library instead.
#pragma once

#if defined(TALVORIN_DOS)
#define INSTALL_ONLY [[gnu::section(".install.text")]]
#else
#define INSTALL_ONLY
#endif

// An install-only far entry whose address the start-up itself hands out and
// calls (the kernel's service table while going resident): the one kind of
// install-only function whose address may be kept outside the section.
#if defined(TALVORIN_DOS)
#define INSTALL_ENTRY [[gnu::section(".install.entry")]]
#else
#define INSTALL_ENTRY
#endif
