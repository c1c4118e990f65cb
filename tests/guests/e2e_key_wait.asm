; Waits for one key in the keyboard BIOS (INT 16h AH=00h), then ends with
; status 0. While it waits the host has nothing to do but deliver the ticks.
        bits 16
        cpu 8086
        org 100h

        mov ah, 0
        int 16h
        mov ax, 4C00h
        int 21h
