; Plays 300 short beeps, one per timer tick, waiting for each tick by polling
; the keyboard status (INT 16h AH=01h, an idle poll, which under turbo is
; answered with a tick at once). Ends with status 0.
        bits 16
        cpu 8086
        org 100h

%include "guests/beep.inc"

start:  sti
        xor ax, ax
        mov es, ax
        mov cx, 300
.beep:  short_beep
        mov bx, [es:046Ch]
.wait:  mov ah, 01h
        int 16h
        cmp bx, [es:046Ch]
        je .wait
        loop .beep
        mov ax, 4C00h
        int 21h
