# Holds DOSBox after the program under test has ended, so that a test can
# look at the screen the program left: waits for one key (int 16h) and ends
# without writing anything to the screen.
        .code16
        .text
        .globl _start
_start:
        xor     %ah, %ah
        int     $0x16
        mov     $0x4C00, %ax
        int     $0x21
