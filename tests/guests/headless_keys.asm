; Reads keys with INT 16h AH=00h and prints each as "SS/CC " (scan code and
; character in hex) through DOS function 06h; Escape ends the program after
; being printed. Also keeps the BIOS tick count at each key in a table at
; 0000:0600 (one word per key, at most 64) and the number of keys at 0000:05FE.
        bits 16
        cpu 8086
        org 100h

start:  xor ax, ax
        mov es, ax
        mov word [es:05FEh], 0
.next:  xor ah, ah
        int 16h
        push ax
        mov bx, [es:05FEh]
        cmp bx, 64
        jae .full
        shl bx, 1
        mov dx, [es:046Ch]
        mov [es:0600h + bx], dx
        inc word [es:05FEh]
.full:  pop ax
        push ax
        mov al, ah
        call hex
        mov dl, '/'
        call putc
        pop ax
        push ax
        call hex
        mov dl, ' '
        call putc
        pop ax
        cmp al, 1Bh
        jne .next
        mov ax, 4C00h
        int 21h

%include "guests/hex_out.inc"
