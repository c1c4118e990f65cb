; A 200-byte COM program for the program loader tests. It stores at 0700h:
;   +0 CS, +2 DS, +4 ES, +6 SS, +8 SP, +10 the tail length byte, +11 the
;   first tail character (after the blank), +12 55AAh when done; then spins.

        bits 16
        cpu 8086
        org 100h

start:
        mov [0700h], cs
        mov [0702h], ds
        mov [0704h], es
        mov [0706h], ss
        mov [0708h], sp
        mov al, [0080h]
        mov ah, [0082h]
        mov [070Ah], ax
        mov word [070Ch], 55AAh
spin:   jmp short spin

        times 199 - ($ - start) db 90h
        db 0C3h                 ; last byte, at physical 011C7h
