; User fonts through int 10h function 11h: a full 14-row set, a refused
; partial 8-row load, refused heights 0 and 17, a partial load of the same
; height, then mode 1, which no longer changes the font. Result at 0F00h:
;   +0 AX of function 0Fh at the end (5001h)

%include "guests/service_guest.inc"

start:
        push cs
        pop es
        mov ax, 1110h           ; 256 characters of 14 rows from 0
        mov bp, font
        mov cx, 256
        xor dx, dx
        mov bh, 14
        int 10h

        mov ax, 1100h           ; one 8-row character at 41h: refused
        mov bp, solid
        mov cx, 1
        mov dx, 41h
        mov bh, 8
        int 10h

        mov ax, 1110h           ; 0 rows per character: refused
        mov bp, solid
        mov cx, 256
        xor dx, dx
        mov bh, 0
        int 10h
        mov ax, 1110h           ; 17 rows per character: refused
        mov bh, 17
        int 10h

        mov ax, 1110h           ; one 14-row character at 42h
        mov bp, solid
        mov cx, 1
        mov dx, 42h
        mov bh, 14
        int 10h

        mov ax, 0001h
        int 10h
        mov ax, 0F00h
        int 10h
        mov [RES+0], ax
        int 20h

solid   times 17 db 0FFh
font:
%assign i 0
%rep 256 * 14
        db (i * 7 + 3) & 0FFh
%assign i i + 1
%endrep
