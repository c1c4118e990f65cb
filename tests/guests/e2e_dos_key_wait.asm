; Waits in the DOS console: a line through AH=0Ah, then one character through
; AH=01h, then ends with status 0. While it waits the host has nothing to do
; but deliver the ticks.
        bits 16
        cpu 8086
        org 100h

        mov byte [line], 20
        mov ah, 0Ah
        mov dx, line
        int 21h
        mov ah, 01h
        int 21h
        mov ax, 4C00h
        int 21h

line:   times 24 db 0
