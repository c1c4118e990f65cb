; Switches the speaker on and off as fast as it can, forever.
        bits 16
        cpu 8086
        org 100h

start:  sti
.again: mov al, 3
        out 61h, al
        xor al, al
        out 61h, al
        jmp short .again
