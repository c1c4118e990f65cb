; A steady tone for the browser's sound tests: each key but Escape gates the
; speaker on and starts timer channel 2 at divisor 1193 (1193182 / 1193 =
; 1000.15 Hz), so a tone that something silenced (the options menu) sounds
; again at the next key; it keeps sounding while the guest waits for keys.
; Escape ends the program.
        bits 16
        cpu 8086
        org 100h

start:  xor ah, ah              ; wait for a key
        int 16h
        cmp al, 1Bh
        je done
        in al, 61h
        or al, 3                ; gate and speaker on: the tone starts
        out 61h, al             ; with the divisor's second byte
        mov al, 0B6h            ; channel 2, lobyte/hibyte, square wave
        out 43h, al
        mov ax, 1193
        out 42h, al
        mov al, ah
        out 42h, al
        jmp start
done:   in al, 61h
        and al, 0FCh
        out 61h, al
        mov ax, 4C00h
        int 21h
