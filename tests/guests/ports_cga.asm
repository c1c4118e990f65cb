; CGA registers: eight reads of the status port 3DAh to 0000:0500..0507, then
; colour select 3D9h written with 15h and read back to 0000:0508.
        bits 16
        cpu 8086
        org 100h

start:  xor ax, ax
        mov es, ax
        mov di, 0500h
        mov dx, 3DAh
        mov cx, 8
.read:  in al, dx
        stosb
        loop .read
        mov dx, 3D9h
        mov al, 15h
        out dx, al
        xor al, al
        in al, dx
        stosb
        mov ax, 4C00h
        int 21h
