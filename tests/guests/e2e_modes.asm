; A test screen for comparing renderers and for glyph-size changes: every cell
; gets character (row * columns + column) AND FFh and attribute (row * 16 +
; column) AND FFh, so all glyphs, colours and blinking attributes appear.
; Keys: '4' 40 columns (mode 1), '8' 80 columns (mode 3), 'f' the 8x8 font
; (shown doubled: 8x16 cells), 'e' the 8x14 font; Escape ends the program.
; The screen is drawn again after every key.
        bits 16
        cpu 8086
        org 100h

start:  mov ax, 0003h
        int 10h
.draw:  call draw
.key:   xor ah, ah
        int 16h
        cmp al, 1Bh
        je .done
        cmp al, '4'
        jne .not40
        mov ax, 0001h
        int 10h
        jmp .draw
.not40: cmp al, '8'
        jne .not80
        mov ax, 0003h
        int 10h
        jmp .draw
.not80: cmp al, 'f'
        jne .notf
        mov ax, 1112h
        xor bl, bl
        int 10h
        jmp .draw
.notf:  cmp al, 'e'
        jne .key
        mov ax, 1111h
        xor bl, bl
        int 10h
        jmp .draw
.done:  mov ax, 4C00h
        int 21h

; Fills 25 rows of the current column count (BIOS data 40:4Ah).
draw:   push es
        xor ax, ax
        mov es, ax
        mov bl, [es:44Ah]       ; columns
        mov ax, 0B800h
        mov es, ax
        xor di, di
        xor dh, dh              ; row
.row:   xor dl, dl              ; column
.cell:  mov al, dh
        mul bl                  ; ax = row * columns
        add al, dl              ; character: low byte of row * columns + column
        mov cl, 4
        mov ah, dh
        shl ah, cl
        add ah, dl              ; attribute: row * 16 + column
        stosw
        inc dl
        cmp dl, bl
        jb .cell
        inc dh
        cmp dh, 25
        jb .row
        pop es
        ret
