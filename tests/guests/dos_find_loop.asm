; Changes to SUB and searches it for "*" in a loop, for ever: each search
; lists the whole folder.
        bits 16
        cpu 8086
        org 100h

start:  mov ah, 3Bh
        mov dx, sub
        int 21h
        sti
.again: mov ah, 4Eh
        xor cx, cx
        mov dx, pattern
        int 21h
        jmp short .again

sub:     db "SUB", 0
pattern: db "*", 0
