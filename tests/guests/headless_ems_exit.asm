; Allocates 64 expanded-memory pages (1 MB), writes into the last through
; the page frame, and ends without giving them back, as many programs do.
        bits 16
        cpu 8086
        org 100h

start:  mov ah, 43h
        mov bx, 64
        int 67h
        mov ax, 4400h           ; map logical page 63 into frame page 0: the
        mov bx, 63              ; host keeps pages up to the highest one mapped
        int 67h
        mov ax, 0D000h
        mov es, ax
        xor di, di
        mov ax, 0A55Ah
        mov cx, 8192
        rep stosw
        mov ax, 4C00h
        int 21h
