; The DOS clock: sets the time to 23:59:59.99, polls it until the hour
; wraps to 0 and stores that reading (CX at 0000:0600, DX at 0602), then
; polls it 1700 more times, which an idle-detecting host answers by pausing,
; and ends.
        bits 16
        cpu 8086
        org 100h

start:  xor ax, ax
        mov es, ax
        sti
        mov ah, 2Dh
        mov cx, 173Bh               ; 23:59
        mov dx, 3B63h               ; 59.99
        int 21h
.wrap:  mov ah, 2Ch
        int 21h
        cmp ch, 0
        jne .wrap
        mov [es:0600h], cx
        mov [es:0602h], dx
        mov si, 1700
.poll:  mov ah, 2Ch
        int 21h
        dec si
        jnz .poll
        mov ax, 4C00h
        int 21h
