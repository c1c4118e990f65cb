; The memory arena. Results from 0000:0600 on (seq_results.inc); then AH=4Ch.
; After the program's block is cut to 1000h paragraphs, blocks A (100h), B
; (200h) and C (300h) are allocated and freed in each of the six orders; the
; largest free block is recorded after every free. Then 4Ah grows and shrinks
; A, bad segments are refused, and broken control blocks answer error 7.
; The results also go to the file RESULTS.BIN.
        bits 16
        cpu 8086
        org 100h

%include "guests/seq_results.inc"

%macro allocate 1
        mov ah, 48h
        mov bx, %1
        int 21h
%endmacro

%macro free 1                           ; the segment in memory word %1
        push es
        mov es, [%1]
        mov ah, 49h
        int 21h
        pop es
%endmacro

%macro largest 0                        ; the largest free block's size
        mov ah, 48h
        mov bx, 0FFFFh
        int 21h
        mov ax, bx
        rec
%endmacro

start:  xor ax, ax
        mov es, ax
        mov di, 0600h
        cld
        ; 600: shrink the program's own block (ES = PSP): CF; then the largest
        push es
        push cs
        pop es
        mov ah, 4Ah
        mov bx, 1000h
        int 21h
        pop es
        recc
        largest
        ; 604: the failed 48h: AX and CF
        allocate 0FFFFh
        recf
        ; 608: the six orders, three words each
        mov si, orders
.order: cmp byte [si], 0FFh
        je .orders_done
        allocate 100h
        mov [seg_a], ax
        allocate 200h
        mov [seg_b], ax
        allocate 300h
        mov [seg_c], ax
        mov cx, 3
.free:  lodsb
        cbw
        mov bx, ax
        add bx, bx
        push cx
        push es
        mov es, [seg_a + bx]
        mov ah, 49h
        int 21h
        pop es
        largest
        pop cx
        loop .free
        jmp .order
.orders_done:
        ; 62C: first fit: A got the first free paragraph every time
        mov ax, [seg_a]
        rec
        ; 62E: 4Ah: A grows into the freed B beside it (CF), then past all
        ; there is (AX, CF, BX); it is then as large as it could be made, so
        ; nothing is left (largest); cut to 10h (CF) it leaves the rest
        allocate 100h
        mov [seg_a], ax
        allocate 200h
        mov [seg_b], ax
        free seg_b
        push es
        mov es, [seg_a]
        mov ah, 4Ah
        mov bx, 250h
        int 21h
        pop es
        recc
        push es
        mov es, [seg_a]
        mov ah, 4Ah
        mov bx, 0FFFFh
        int 21h
        pop es
        recf
        mov ax, bx
        rec
        largest
        push es
        mov es, [seg_a]
        mov ah, 4Ah
        mov bx, 10h
        int 21h
        pop es
        recc
        largest
        ; 63C: a segment where no block starts: 49h and 4Ah answer 9
        mov ax, [seg_a]
        inc ax
        push es
        mov es, ax
        mov ah, 49h
        int 21h
        pop es
        recf
        mov ax, [seg_a]
        inc ax
        push es
        mov es, ax
        mov ah, 4Ah
        mov bx, 1
        int 21h
        pop es
        recf
        ; 644: A's control block broken (signature X): 48h and 49h of a
        ; block after it answer 7, and so does 59h then
        allocate 100h
        mov [seg_b], ax
        push es
        mov ax, [seg_a]
        dec ax
        mov es, ax
        mov byte [es:0], 'X'
        pop es
        allocate 1
        recf
        free seg_b
        recf
        mov ah, 59h
        xor bx, bx
        int 21h
        rec
        ; 64E: mended, the chain works again (CF of freeing B)
        push es
        mov ax, [seg_a]
        dec ax
        mov es, ax
        mov byte [es:0], 'M'
        pop es
        free seg_b
        recc
        ; 650: a size that runs past the top of memory: 7
        push es
        mov ax, [seg_a]
        dec ax
        mov es, ax
        mov word [es:3], 0FFF0h
        pop es
        allocate 1
        recf
        push es
        mov ax, [seg_a]             ; mended again, so that the file can be made
        dec ax
        mov es, ax
        mov word [es:3], 10h
        pop es
        save_results r_name
        mov ax, 4C00h
        int 21h

; Each order names A, B and C by 0, 1 and 2.
orders: db 0, 1, 2,  0, 2, 1,  1, 0, 2,  1, 2, 0,  2, 0, 1,  2, 1, 0,  0FFh
seg_a:  dw 0
seg_b:  dw 0
seg_c:  dw 0
r_name: db "RESULTS.BIN", 0
