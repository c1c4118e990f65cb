; Polls the keyboard BIOS (INT 16h AH=01h) until a key is waiting, then ends
; with status 0 (the key stays in the buffer).
        bits 16
        cpu 8086
        org 100h

.poll:  mov ah, 1
        int 16h
        jz .poll
        mov ax, 4C00h
        int 21h
