; Sleeps with HLT until the BIOS tick count at 046Ch has grown by 18 (about
; one second), then ends with status 0.
        bits 16
        cpu 8086
        org 100h

start:  xor ax, ax
        mov es, ax
        mov bx, [es:046Ch]
        add bx, 18
        sti
.wait:  hlt
        cmp [es:046Ch], bx
        jne .wait
        mov ax, 4C00h
        int 21h
