; Prints a line and stops at a breakpoint (INT 3) instead of a DOS exit.
        bits 16
        cpu 8086
        org 100h

        mov ah, 09h
        mov dx, text
        int 21h
        int3
        mov ax, 4C01h               ; never reached
        int 21h

text:   db "stopping", 13, 10, "$"
