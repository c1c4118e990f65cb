; Palette registers and DAC through int 10h function 10h, with bad input:
; a register value above 3Fh, a DAC entry past 63, a buffer that runs past
; physical FFFFFh. Results at 0F00h:
;   +0  BH of 1007h for register 1 after 1000h set it to 3Fh
;   +1  BH of 1007h for register 2 after 1000h set it to FFh
;   +2  17 bytes of 1009h after 1002h loaded the table below
;   +20 DH, CH, CL of 1015h for entry 14h after 1010h set (63, 32, 1)
;   +24 15 bytes preset to EEh, then 1017h of entries 62..66 (two exist)
; Also 1009h into F000:FFF8 (wraps to 0000:0000) and 1010h for entry 40h.

%include "guests/service_guest.inc"

start:
        push cs
        pop es
        mov ax, 1002h
        mov dx, table
        int 10h
        mov ax, 1009h
        mov dx, RES+2
        int 10h

        mov ax, 1000h
        mov bx, 3F01h
        int 10h
        mov ax, 1007h
        mov bx, 0001h
        int 10h
        mov [RES+0], bh

        mov ax, 1000h
        mov bx, 0FF02h
        int 10h
        mov ax, 1007h
        mov bx, 0002h
        int 10h
        mov [RES+1], bh

        mov ax, 1010h
        mov bx, 0014h
        mov dh, 63
        mov cx, 2001h
        int 10h
        xor cx, cx
        xor dx, dx
        mov ax, 1015h
        mov bx, 0014h
        int 10h
        mov [RES+20], dh
        mov [RES+21], ch
        mov [RES+22], cl

        mov di, RES+24
        mov cx, 15
        mov al, 0EEh
        cld
        rep stosb
        mov ax, 1017h
        mov bx, 62
        mov cx, 5
        mov dx, RES+24
        int 10h

        mov ax, 0F000h          ; 17 bytes from physical FFFF8h
        mov es, ax
        mov ax, 1009h
        mov dx, 0FFF8h
        int 10h

        mov ax, 1010h           ; no entry 40h: nothing changes
        mov bx, 0040h
        mov dh, 3Fh
        mov cx, 3F3Fh
        int 10h

        int 20h

table   db 00h, 3Fh, 02h, 03h, 04h, 05h, 14h, 07h
        db 38h, 39h, 3Ah, 3Bh, 3Ch, 3Dh, 3Eh, 3Fh
        db 2Ah
