; Plays 300 short beeps, one per timer tick: divisor 0800h with the speaker
; on, then the speaker off, then HLT until the next tick. Ends with status 0.
        bits 16
        cpu 8086
        org 100h

%include "guests/beep.inc"

start:  sti
        mov cx, 300
.beep:  short_beep
        hlt
        loop .beep
        mov ax, 4C00h
        int 21h
