; Teletype output, cursor, mode query, window scroll and the read of a cell
; through int 10h. Results at 0F00h:
;   +0 DX of function 03h after "Hi", CR, LF from row 2 column 0 (0300h)
;   +2 AX and +4 BX of function 0Fh (5003h, BH 0)
;   +6 DX of function 03h after a letter at row 24 column 79 (1800h)
;   +8 AX of function 08h at row 1 column 0: the "H", scrolled up one row
; The screen afterwards: row 1 "Hi", row 23 ends in "Z", rows 10-11 of the
; window hold the former rows 11-12, row 12 of the window is blank, 4Eh.

%include "guests/service_guest.inc"

start:
        mov ah, 02h             ; cursor to row 2, column 0
        xor bh, bh
        mov dx, 0200h
        int 10h
        mov si, hello
.next:  lodsb
        or al, al
        jz .done
        mov ah, 0Eh
        mov bl, 07h
        int 10h
        jmp short .next
.done:  mov ah, 03h
        int 10h
        mov [RES+0], dx

        mov bx, 1234h
        mov ax, 0F00h
        int 10h
        mov [RES+2], ax
        mov [RES+4], bx

        mov ah, 02h             ; last cell: the letter wraps and scrolls
        xor bh, bh
        mov dx, 184Fh
        int 10h
        mov ax, 0E5Ah
        int 10h
        mov ah, 03h
        int 10h
        mov [RES+6], dx

        ; Rows 10, 11, 12, columns 0-9: "AAAAAAAAAA", "BBBBBBBBBB", "CCCCCCCCCC".
        mov ax, 0B800h
        mov es, ax
        cld
        mov di, 10 * 160
        mov ax, 1F41h
        mov dx, 3
.row:   mov cx, 10
        push di
        rep stosw
        pop di
        add di, 160
        inc al
        dec dx
        jnz .row

        mov ax, 0601h           ; that window up by one line, new line 4Eh
        mov bh, 4Eh
        mov cx, 0A00h
        mov dx, 0C09h
        int 10h

        mov ah, 02h
        xor bh, bh
        mov dx, 0100h
        int 10h
        mov ah, 08h
        int 10h
        mov [RES+8], ax

        int 20h

hello   db "Hi", 13, 10, 0
