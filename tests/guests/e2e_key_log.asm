; Reads keys through the keyboard BIOS (INT 16h AH=00h) and keeps every code
; it reads (AX: scan code, character). Escape (011Bh) ends it: the codes read
; before it go to KEYS.BIN, one little-endian word each, and the program ends
; with status 0. At most 2000 codes are kept.
        bits 16
        cpu 8086
        org 100h

MAX_CODES equ 2000

start:  mov di, codes
.read:  mov ah, 0
        int 16h
        cmp ax, 011Bh
        je .save
        cmp di, codes + 2 * MAX_CODES
        jae .read
        mov [di], ax
        add di, 2
        jmp .read

.save:  mov ah, 3Ch             ; create KEYS.BIN
        xor cx, cx
        mov dx, name
        int 21h
        jc .fail
        mov bx, ax
        mov cx, di
        sub cx, codes
        mov dx, codes
        mov ah, 40h
        int 21h
        jc .fail
        mov ah, 3Eh
        int 21h
        mov ax, 4C00h
        int 21h
.fail:  mov ax, 4C01h
        int 21h

name:   db "KEYS.BIN", 0
codes:
