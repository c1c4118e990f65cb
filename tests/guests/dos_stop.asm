; Ends through the call named by the first character of the command tail:
; A = INT 20h, B = AH=00h, C = AH=31h, E = AH=4Ch (AL is the letter, the
; exit code of 31h and 4Ch). Stores 1111h
; at 0000:0600 before and DEADh after the call, then spins, so only a call
; that really stops leaves 1111h.
        bits 16
        cpu 8086
        org 100h

start:  xor ax, ax
        mov es, ax
        mov word [es:0600h], 1111h
        mov al, [82h]
        cmp al, 'A'
        jne .b
        int 20h
        jmp after
.b:     mov ah, 00h
        cmp al, 'B'
        je .call
        mov ah, 31h
        cmp al, 'C'
        je .call
        mov ah, 4Ch
.call:  mov bx, 10h
        int 21h
after:  mov word [es:0600h], 0DEADh
.spin:  jmp .spin
