; Eight INT 21h 09h calls on a segment of line feeds with no "$" in it (nor
; anywhere after it): each one may go through at most one segment. Counts
; the calls at 0000:0500, then ends.
        bits 16
        cpu 8086
        org 100h

start:  xor ax, ax
        mov es, ax
        mov word [es:0500h], 0
        mov ax, 2000h
        mov es, ax
        xor di, di
        mov cx, 8000h
        mov ax, 0A0Ah
        cld
        rep stosw
        mov ax, 2000h
        mov ds, ax
        xor ax, ax
        mov es, ax
        mov cx, 8
.again: mov ah, 09h
        xor dx, dx
        int 21h
        inc word [es:0500h]
        loop .again
        mov ax, 4C00h
        int 21h
