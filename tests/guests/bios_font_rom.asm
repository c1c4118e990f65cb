; ROM fonts through int 10h: 1102h (8x8 doubled), then mode 3, which puts
; the 8x14 font back because the font still follows the mode, then 1112h.

        bits 16
        cpu 8086
        org 100h

start:
        mov ax, 1102h
        int 10h
        mov ax, 0003h
        int 10h
        mov ax, 1112h
        xor bl, bl
        int 10h
        int 20h
