; Waits for 60 vertical retraces (bit 3 of port 3DAh, set once per displayed
; frame), then ends with status 0. The BIOS tick counts before and after go
; to 0000:0500 and 0000:0502.
        bits 16
        cpu 8086
        org 100h

start:  xor ax, ax
        mov es, ax
        sti
        mov ax, [es:046Ch]
        mov [es:0500h], ax
        mov dx, 3DAh
        mov cx, 60
.wait:  in al, dx
        test al, 8
        jz .wait
        loop .wait
        mov ax, [es:046Ch]
        mov [es:0502h], ax
        mov ax, 4C00h
        int 21h
