; Reads keys with INT 16h AH=00h and prints, for each, the BIOS tick count at
; that moment (four hex digits), the character (two), and the shift state
; that INT 16h AH=02h reports right after it (two): "TTTT:CC:FF ". Escape
; ends the program after being printed.
        bits 16
        cpu 8086
        org 100h

start:  xor ah, ah
        int 16h
        push ax
        mov ah, 02h
        int 16h
        mov bl, al              ; shift state
        xor ax, ax
        mov es, ax
        mov ax, [es:046Ch]
        push ax
        mov al, ah
        call hex
        pop ax
        call hex
        mov dl, ':'
        call putc
        pop ax
        push ax
        call hex
        mov dl, ':'
        call putc
        mov al, bl
        call hex
        mov dl, ' '
        call putc
        pop ax
        cmp al, 1Bh
        jne start
        mov ax, 4C00h
        int 21h

%include "guests/hex_out.inc"
