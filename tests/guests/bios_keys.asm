; Keyboard through int 16h: poll until a key waits, read it, wait for a
; second key, shift state, typematic rate, status with an empty buffer.
; Results at 0F00h:
;   +0 AX of the first status poll that saw a key
;   +2 AX of the read that followed
;   +4 AX of the read that waited for the second key
;   +6 AL of function 02h
;   +8 FLAGS after a status poll with the buffer empty (ZF set)
;   +10 FLAGS after the first status poll that saw a key (ZF clear)

%include "guests/service_guest.inc"

start:
.poll:  mov ah, 01h
        int 16h
        jz .poll
        pushf
        pop word [RES+10]
        mov [RES+0], ax
        xor ah, ah
        int 16h
        mov [RES+2], ax
        xor ah, ah
        int 16h
        mov [RES+4], ax
        mov ah, 02h
        int 16h
        mov [RES+6], al
        mov ax, 0305h           ; delay 500 ms, interval 50 ms
        mov bx, 0104h
        int 16h
        mov ah, 01h
        int 16h
        pushf
        pop word [RES+8]
        int 20h
