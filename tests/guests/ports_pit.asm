; Timer channel 2 and the speaker gate, the way a game plays a note:
;   61h <- 03h; 42h <- 34h, (43h <- B6h between the bytes), 12h: tone 1234h
;   61h <- 01h: silence; 42h <- 78h, 56h with the speaker off: no event
;   61h <- 03h: no event by itself; 61h <- 00h: silence.
; IN 61h (expected 00h) goes to 0000:0500.
        bits 16
        cpu 8086
        org 100h

start:  xor ax, ax
        mov es, ax
        mov al, 03h
        out 61h, al
        mov al, 34h
        out 42h, al
        mov al, 0B6h
        out 43h, al             ; does not reset the byte flip-flop
        mov al, 12h
        out 42h, al
        mov al, 01h
        out 61h, al
        mov al, 78h
        out 42h, al
        mov al, 56h
        out 42h, al
        mov al, 03h
        out 61h, al
        mov al, 00h
        out 61h, al
        in al, 61h
        mov [es:0500h], al
        mov ax, 4C00h
        int 21h
