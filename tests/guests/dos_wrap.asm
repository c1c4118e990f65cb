; Guest buffers that run past physical FFFFFh. Prints "Hi " (INT 21h 09h),
; then a "$" string at FFFF:000E whose last two bytes lie at 0000:0000
; ("ABC"); then writes the 8 bytes at FFFF:000C..0000:0003 to WRAP.BIN,
; clears FFFF:000A..0011 and reads the file back there (physical FFFFAh..
; 00001h), copies 0000:0000-0001 to 0000:0600 and ends. Vector 0 is saved
; and restored around its use as storage.
        bits 16
        cpu 8086
        org 100h

start:  mov ah, 09h
        mov dx, hi
        int 21h
        xor ax, ax
        mov es, ax
        push word [es:0]
        push word [es:2]
        mov ax, 0FFFFh
        mov ds, ax
        mov word [000Ch], 'wx'      ; FFFFCh, FFFFDh
        mov word [000Eh], 'AB'      ; FFFFEh, FFFFFh
        mov word [es:0000h], 'C$'
        mov word [es:0002h], 'yz'
        mov ah, 09h
        mov dx, 000Eh
        int 21h
        push cs
        pop ds
        mov ah, 3Ch
        xor cx, cx
        mov dx, name
        int 21h
        mov bx, ax
        mov ax, 0FFFFh
        mov ds, ax
        mov ah, 40h
        mov cx, 8
        mov dx, 000Ch
        int 21h
        mov ax, 4200h
        xor cx, cx
        xor dx, dx
        int 21h
        mov word [000Ah], 0
        mov word [000Ch], 0
        mov word [000Eh], 0
        mov word [0010h], 0
        mov ah, 3Fh
        mov cx, 8
        mov dx, 000Ah
        int 21h
        mov ah, 3Eh
        int 21h
        mov ax, [es:0000h]
        mov [es:0600h], ax
        pop word [es:2]
        pop word [es:0]
        mov ax, 4C00h
        int 21h

hi:     db "Hi $"
name:   db "WRAP.BIN", 0
