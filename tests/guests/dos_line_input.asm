; The console's input functions, with the keys the test types. Results from
; 0000:0600 on (seq_results.inc); then AH=4Ch.
;   0600 0Ah into a 6-byte buffer: count and text at 0000:0700 (the buffer)
;   0602 0Ah after an Esc: count, buffer at 0000:0710
;   0604 01h: AL        0606 07h of F1: AL, then 0608 the scan code
;   060A 0Bh with nothing typed: AL   060C 06h DL=FFh: AL, 060E its ZF
;   0610 handle 0 read of 2 bytes: AX, CF; 0614 the next read of 10: AX, CF
;        (the bytes at 0000:0720)
        bits 16
        cpu 8086
        org 100h

%include "guests/seq_results.inc"

start:  xor ax, ax
        mov es, ax
        mov di, 0600h
        cld
        push ds
        push es
        pop ds                      ; buffers in segment 0
        mov byte [0700h], 6
        mov ah, 0Ah
        mov dx, 0700h
        int 21h
        mov al, [0701h]
        xor ah, ah
        rec
        mov byte [0710h], 6
        mov ah, 0Ah
        mov dx, 0710h
        int 21h
        mov al, [0711h]
        xor ah, ah
        rec
        pop ds
        mov ah, 01h
        int 21h
        xor ah, ah
        rec
        mov ah, 07h
        int 21h
        xor ah, ah
        rec
        mov ah, 07h
        int 21h
        xor ah, ah
        rec
        mov ah, 0Bh
        int 21h
        xor ah, ah
        rec
        mov ah, 06h
        mov dl, 0FFh
        int 21h
        lahf
        push ax
        xor ah, ah
        rec
        pop ax
        mov al, ah
        and ax, 40h                 ; ZF
        rec
        push ds
        push es
        pop ds
        mov ah, 3Fh
        xor bx, bx
        mov cx, 2
        mov dx, 0720h
        int 21h
        recf
        mov ah, 3Fh
        xor bx, bx
        mov cx, 10
        mov dx, 0722h
        int 21h
        recf
        pop ds
        mov ax, 4C00h
        int 21h
