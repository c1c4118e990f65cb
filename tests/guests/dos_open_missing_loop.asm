; Opens a file that is not there, in a loop, for ever: each try is reported
; on standard error.
        bits 16
        cpu 8086
        org 100h

start:  sti
.again: mov ax, 3D00h
        mov dx, name
        int 21h
        jmp short .again

name:   db "NOPE.TXT", 0
