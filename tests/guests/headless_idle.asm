; Polls the keyboard status (INT 16h AH=01h, which reports idleness to the
; host) until the BIOS tick count at 046Ch reaches 91 (about five seconds),
; then ends with status 0.
        bits 16
        cpu 8086
        org 100h

start:  xor ax, ax
        mov es, ax
        sti
.poll:  mov ah, 01h
        int 16h
        cmp word [es:046Ch], 91
        jb .poll
        mov ax, 4C00h
        int 21h
