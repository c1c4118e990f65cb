; Font information through int 10h AX=1130h, as a program uses it: for BH =
; 02h, 03h and 04h (8x14, 8x8 lower and upper half) it copies glyph 41h (the
; upper half: glyph C1h, 41h in that table) through the returned ES:BP, and
; keeps CX and DL. Then the 8x8 font doubled (1112h) and the question again
; for the height, and BH = 05h, which is not there. Results at 0F00h:
;   +0  14 bytes: glyph 41h of the 8x14 table     +14 CX, +16 DL (DL preset 0)
;   +18 8 bytes: glyph 41h of the 8x8 lower half  +26 8 bytes: glyph C1h
;   +34 CX after 1112h                            +36 CF after BH = 05h (0/1)
;   +38 ES and +40 BP for BH = 00h (the vector 1Fh as it stands)

%include "guests/service_guest.inc"

start:
        mov bh, 02h
        mov di, RES+0
        mov cx, 14
        call copy_glyph
        mov [RES+14], dx          ; CX of that call is kept by copy_glyph in DX
        mov [RES+16], bl

        mov bh, 03h
        mov di, RES+18
        mov cx, 8
        call copy_glyph
        mov bh, 04h
        mov di, RES+26
        mov cx, 8
        call copy_glyph

        mov ax, 1112h
        xor bl, bl
        int 10h
        mov ax, 1130h
        mov bh, 02h
        int 10h
        mov [RES+34], cx

        mov ax, 1130h
        mov bh, 05h
        clc
        int 10h
        mov al, 0
        adc al, 0
        mov [RES+36], al

        mov ax, 1130h
        mov bh, 00h
        int 10h
        mov [RES+38], es
        mov [RES+40], bp
        int 20h

; BH table, DI destination in this segment, CX glyph height. Returns the
; call's CX in DX and its DL in BL.
copy_glyph:
        push cx
        mov ax, 1130h
        xor dl, dl
        int 10h
        mov bl, dl
        mov dx, cx
        pop cx
        push ds
        push es
        pop ds                    ; DS:SI -> the table
        push cs
        pop es                    ; ES:DI -> the results
        mov ax, 41h
        mul cl                    ; AX = 41h * height
        add bp, ax
        mov si, bp
        rep movsb
        pop ds
        ret
