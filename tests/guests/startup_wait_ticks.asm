; An -e program that needs the timer while it runs: halts until the first
; tick, then polls the keyboard until the BIOS tick count moves on, writes
; BEEFh to 0000:0500 and exits.
        bits 16
        cpu 8086
        org 100h

start:  xor ax, ax
        mov es, ax
        sti
        hlt
        mov dx, [es:046Ch]
.poll:  mov ah, 01h
        int 16h
        cmp dx, [es:046Ch]
        je .poll
        mov word [es:0500h], 0BEEFh
        mov ax, 4C00h
        int 21h
