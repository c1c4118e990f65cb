; Records where in its loop each outside event lands, so that any change in the
; step at which the host delivers a tick, a frame or a key shows in memory.
; One pass of the main loop: count the pass (32-bit at 0000:0500), read the
; CGA status (a retrace adds one to 0000:0504), poll the keyboard (INT 16h
; AH=01h, once every 2048 passes for the first 48 ticks so that the guest is
; busy and the host stops it between steps, then on every pass so that it
; idles and the host waits; a key is read and its code and the pass count at that moment are
; stored in the key table at 0000:0700, four words per key, at most 32 keys),
; and look at the BIOS tick count: at each new tick the low word of the pass
; count goes into the tick table at 0000:0600 (one word per tick) and every
; fourth tick toggles the speaker (a tone, then a silence). Ends after 96 ticks or at Escape.
        bits 16
        cpu 8086
        org 100h

start:  xor ax, ax
        mov es, ax
        mov di, 0500h
        mov cx, 4
        rep stosw               ; pass count, retraces, key count
        mov bp, [es:046Ch]      ; last tick seen
        xor si, si              ; ticks seen
        mov di, 7FFh            ; poll mask: busy for the first 48 ticks
        mov al, 0B6h
        out 43h, al
        mov al, 0
        out 42h, al
        mov al, 8
        out 42h, al

.pass:  add word [es:0500h], 1
        adc word [es:0502h], 0
        mov dx, 3DAh
        in al, dx
        test al, 8
        jz .keys
        inc word [es:0504h]
.keys:  test [es:0500h], di     ; busy phase: poll once every 2048 passes
        jnz .tick
        mov ah, 1
        int 16h
        jz .tick
        xor ah, ah
        int 16h
        mov bx, [es:0506h]
        cmp bx, 32
        jae .tick
        inc word [es:0506h]
        shl bx, 1
        shl bx, 1
        shl bx, 1
        mov [es:0700h + bx], ax
        mov dx, [es:0500h]
        mov [es:0702h + bx], dx
        mov dx, [es:0502h]
        mov [es:0704h + bx], dx
        mov dx, [es:046Ch]
        mov [es:0706h + bx], dx
        cmp al, 1Bh
        je .done
.tick:  mov ax, [es:046Ch]
        cmp ax, bp
        je .pass
        mov bp, ax
        mov bx, si
        shl bx, 1
        mov ax, [es:0500h]
        mov [es:0600h + bx], ax
        inc si
        test si, 3
        jnz .more
        in al, 61h
        xor al, 3
        out 61h, al
        test al, 1
        jz .more
        mov al, 0               ; a tone starts with its divisor
        out 42h, al
        mov al, 8
        out 42h, al
.more:  cmp si, 48
        jb .busy
        xor di, di              ; then poll on every pass: the guest idles
.busy:  cmp si, 96
        jb .pass
.done:  in al, 61h
        and al, 0FCh
        out 61h, al
        mov ax, 4C00h
        int 21h
