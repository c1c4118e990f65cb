; Creates WRITTEN.TXT, writes a line into it and leaves it open, then spins
; with interrupts on and never ends.
        bits 16
        cpu 8086
        org 100h

start:  mov ah, 3Ch
        xor cx, cx
        mov dx, name
        int 21h
        jc .spin
        mov bx, ax
        mov ah, 40h
        mov cx, text_end - text
        mov dx, text
        int 21h
        sti
.spin:  jmp short .spin

name:   db "WRITTEN.TXT", 0
text:   db "written before the signal", 13, 10
text_end:
