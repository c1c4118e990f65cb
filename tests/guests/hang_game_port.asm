; Fires the game-port one-shots and never reads the port again: the
; countdowns cannot run down by reads.
        bits 16
        cpu 8086
        org 100h

start:  sti
        mov dx, 201h
        out dx, al
.spin:  jmp short .spin
