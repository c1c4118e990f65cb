; Mouse driver through int 33h. Results at 0F00h:
;   +0 AX, +2 BX of reset
;   +4 BX, +6 CX, +8 DX of function 0003h
;   +10 CX, +12 DX of function 000Bh; +14 CX, +16 DX of a second 000Bh

%include "guests/service_guest.inc"

start:
        xor ax, ax
        int 33h
        mov [RES+0], ax
        mov [RES+2], bx
        mov ax, 0003h
        int 33h
        mov [RES+4], bx
        mov [RES+6], cx
        mov [RES+8], dx
        mov ax, 000Bh
        int 33h
        mov [RES+10], cx
        mov [RES+12], dx
        mov ax, 000Bh
        int 33h
        mov [RES+14], cx
        mov [RES+16], dx
        int 20h
