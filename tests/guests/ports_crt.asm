; CRT controller and unmodelled ports. Stores at 0000:0500: +0 IN 3D5h with
; index 0Ah, +1 IN 3D4h, +2 IN 60h, +3 AH of a word IN from 3DAh.
; Prints (through the port hooks): nothing for the cursor registers 0Eh/0Fh,
; "CRT port out 0A = 20", "CRT port in 0A", "port in 0060",
; "port out 0080 = 1234".
        bits 16
        cpu 8086
        org 100h

start:  xor ax, ax
        mov es, ax
        mov dx, 3D4h
        mov al, 0Eh
        out dx, al
        inc dx
        mov al, 12h
        out dx, al              ; cursor high byte: silent
        dec dx
        mov al, 0Fh
        out dx, al
        inc dx
        mov al, 34h
        out dx, al              ; cursor low byte: silent
        dec dx
        mov al, 0Ah
        out dx, al
        inc dx
        mov al, 20h
        out dx, al              ; cursor start: reported
        mov al, 0FFh
        in al, dx
        mov [es:0500h], al
        dec dx
        in al, dx
        mov [es:0501h], al
        in al, 60h
        mov [es:0502h], al
        mov dx, 3DAh
        mov ax, 0FFFFh
        in ax, dx
        mov [es:0503h], ah
        mov ax, 1234h
        out 80h, ax
        mov ax, 4C00h
        int 21h
