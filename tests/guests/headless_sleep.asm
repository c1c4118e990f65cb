; Asks the host 100 times to pause for the number of milliseconds given as
; the command tail (decimal, 0 when absent) through host call 03h (interrupt
; A5h with CX = 4B21h), then ends with status 0.
        bits 16
        cpu 8086
        org 100h

start:  xor dx, dx              ; parse the tail at PSP:0082h
        mov si, 0082h
        xor ch, ch
        mov cl, [0080h]
        jcxz .parsed
        dec cx                  ; the leading blank
        jcxz .parsed
.digit: mov al, [si]
        sub al, '0'
        cmp al, 9
        ja .parsed
        mov bx, dx
        shl dx, 1
        shl dx, 1
        add dx, bx
        shl dx, 1               ; dx * 10
        xor ah, ah
        add dx, ax
        inc si
        loop .digit
.parsed:
        mov [wait_ms], dx
        mov di, 100
.sleep: mov ah, 03h
        mov cx, 4B21h
        mov dx, [wait_ms]
        int 0A5h
        dec di
        jnz .sleep
        mov ax, 4C00h
        int 21h

wait_ms: dw 0
