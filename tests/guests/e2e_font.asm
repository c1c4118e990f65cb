; All 256 character codes, white on black, at cells 0-255 of the text screen
; (rows 0-3 in 80 columns), the rest blank. A key switches to the ROM 8x8 font
; (int 10h AX=1112h, shown with every row doubled); the next key ends the
; program with status 0.
        bits 16
        cpu 8086
        org 100h

start:  mov ax, 0B800h
        mov es, ax
        xor di, di
        mov cx, 2000
        mov ax, 0700h           ; blank cells
        rep stosw
        xor di, di
        xor al, al
        mov ah, 0Fh
        mov cx, 256
.code:  stosw
        inc al
        loop .code
        xor ah, ah
        int 16h
        mov ax, 1112h
        xor bl, bl
        int 10h
        xor ah, ah
        int 16h
        mov ax, 4C00h
        int 21h
