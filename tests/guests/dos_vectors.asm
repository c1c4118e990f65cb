; Interrupt vectors through DOS: sets vector 60h to 1234:5678 and reads it
; back (BX at 0000:0600, ES at 0602), reads vector 21h (0604, 0606), points
; vector 61h at a handler here and calls it (the handler stores 4B1Dh at
; 0608), and ends.
        bits 16
        cpu 8086
        org 100h

start:  mov ax, 1234h
        push ds
        mov ds, ax
        mov ax, 2560h
        mov dx, 5678h
        int 21h
        pop ds
        mov ax, 3560h
        int 21h
        xor ax, ax
        mov ds, ax
        mov [0600h], bx
        mov [0602h], es
        push cs
        pop ds
        mov ax, 3521h
        int 21h
        xor ax, ax
        mov ds, ax
        mov [0604h], bx
        mov [0606h], es
        push cs
        pop ds
        mov ax, 2561h
        mov dx, handler
        int 21h
        int 61h
        mov ax, 4C00h
        int 21h

handler:
        push ds
        push ax
        xor ax, ax
        mov ds, ax
        mov word [0608h], 4B1Dh
        pop ax
        pop ds
        iret
