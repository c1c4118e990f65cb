; Expanded memory as a program finds and uses it: open the device EMMXXXX0,
; ask its IOCTL status, close it, then the int 67h functions and a page
; round trip through the frame at D000h. Results at 0F00h:
;   +0 AX and +2 FLAGS of the open; +4 DX of IOCTL 4400h; +6 AL of 4407h
;   +8 AH of 40h; +10 BX of 41h; +12 BX, +14 DX of 42h; +16 AX of 46h
;   +18 DX (handle) and +20 AH of 43h with 4 pages
;   +21 D000:0000 after mapping logical page 3 (never used: 0)
;   +22 D000:0000 after mapping logical page 2 back (5Ah, written before)
;   +23, +24, +25 AH of maps with logical page 4, physical page 4, handle 0
;   +26 AH of 45h; +27 DX of the next 43h (the same handle again)
;   +28 BX of 4Bh; +30 BX of 4Ch for that handle; +32 AH of 47h

%include "guests/service_guest.inc"

start:
        mov ax, 3D00h
        mov dx, devname
        int 21h
        mov [RES+0], ax
        pushf
        pop word [RES+2]
        mov bx, ax
        mov ax, 4400h
        int 21h
        mov [RES+4], dx
        mov ax, 4407h
        int 21h
        mov [RES+6], al
        mov ah, 3Eh
        int 21h

        mov ah, 40h
        int 67h
        mov [RES+8], ah
        mov ah, 41h
        int 67h
        mov [RES+10], bx
        mov ah, 42h
        int 67h
        mov [RES+12], bx
        mov [RES+14], dx
        mov ah, 46h
        int 67h
        mov [RES+16], ax

        mov ah, 43h
        mov bx, 4
        int 67h
        mov [RES+18], dx
        mov [RES+20], ah
        mov [handle], dx

        mov ax, 0D000h
        mov es, ax
        mov ax, 4400h           ; logical 2 into frame page 0
        mov bx, 2
        mov dx, [handle]
        int 67h
        mov byte [es:0], 5Ah
        mov ax, 4400h           ; logical 3 replaces it
        mov bx, 3
        int 67h
        mov al, [es:0]
        mov [RES+21], al
        mov ax, 4400h           ; logical 2 again
        mov bx, 2
        int 67h
        mov al, [es:0]
        mov [RES+22], al

        mov ax, 4400h
        mov bx, 4
        int 67h
        mov [RES+23], ah
        mov ax, 4404h
        mov bx, 0
        int 67h
        mov [RES+24], ah
        mov ax, 4400h
        xor dx, dx
        int 67h
        mov [RES+25], ah

        mov ah, 45h
        mov dx, [handle]
        int 67h
        mov [RES+26], ah
        mov ah, 43h
        mov bx, 1
        int 67h
        mov [RES+27], dl
        mov ah, 4Bh
        int 67h
        mov [RES+28], bx
        mov ah, 4Ch
        int 67h                 ; DX still holds the new handle
        mov [RES+30], bx
        mov ah, 47h
        int 67h
        mov [RES+32], ah
        int 20h

devname db "EMMXXXX0", 0
handle  dw 0
