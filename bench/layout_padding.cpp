// Code that never runs. Linked ahead of the kernels into a second build of the conversion
// benchmark, it moves every function after it by an amount that is no multiple of 16, so the
// two builds place the kernels differently and show whether their figures depend on it.
#ifndef VELMORA_LAYOUT_PADDING
#define VELMORA_LAYOUT_PADDING 40
#endif

#define VELMORA_STRINGIFY(x) #x
#define VELMORA_SKIP(bytes) ".skip " VELMORA_STRINGIFY(bytes) ", 0xcc\n"

asm(".text\n"
    ".globl velmora_layout_padding\n"
    "velmora_layout_padding:\n" VELMORA_SKIP(VELMORA_LAYOUT_PADDING));
