; Game-port countdown: fires the one-shots with OUT 201h and counts the reads
; that still report an axis bit. Results at 0000:0500:
;   +0 word: reads with bit 0 or 1 set   +2 byte: first read   +3 byte: the
;   read that ended the count   +4 byte: 1 when a timer interrupt (the BIOS
;   tick count at 046Ch) arrived before one of the counted reads.
; Waits for a tick first so that the count starts right after one.
        bits 16
        cpu 8086
        org 100h

start:  xor ax, ax
        mov es, ax
        mov byte [es:0504h], 0
        sti
        hlt                     ; line up with a timer tick
        mov bx, [es:046Ch]
        mov dx, 201h
        out dx, al
        xor cx, cx
        in al, dx
        mov [es:0502h], al
        jmp short counted
again:  cmp cx, 255             ; the 255th read ended the hold: from here on
        jae .same               ; the timer may come in
        cmp bx, [es:046Ch]      ; looked at before each read: the countdown
        je .same                ; keeps the timer out until it has run out
        mov byte [es:0504h], 1
.same:  in al, dx
counted:
        test al, 3
        jz done
        inc cx
        cmp cx, 1000
        jb again
done:   mov [es:0500h], cx
        mov [es:0503h], al
        mov ax, 4C00h
        int 21h
