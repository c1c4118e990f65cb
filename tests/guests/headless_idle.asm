; Polls the keyboard status (INT 16h AH=01h, which reports idleness to the
; host) until the BIOS tick count at 046Ch reaches 91 (about five seconds),
; counting the polls (word at 0000:0500, stops at FFFFh), prints the count as
; four hex digits through DOS function 06h and ends with status 0. Waiting
; costs the host nothing, so under turbo far fewer polls fit in a tick.
        bits 16
        cpu 8086
        org 100h

start:  xor ax, ax
        mov es, ax
        mov word [es:0500h], 0
        sti
.poll:  mov ah, 01h
        int 16h
        cmp word [es:0500h], 0FFFFh
        je .counted
        inc word [es:0500h]
.counted:
        cmp word [es:046Ch], 91
        jb .poll
        mov bx, [es:0500h]
        mov cx, 4
.digit: push cx
        mov cl, 4
        rol bx, cl
        pop cx
        mov dl, bl
        and dl, 0Fh
        add dl, '0'
        cmp dl, '9'
        jbe .put
        add dl, 7
.put:   mov ah, 06h
        int 21h
        loop .digit
        mov ax, 4C00h
        int 21h
