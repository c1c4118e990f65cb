; DOS directories and the directory search. The host folder holds b.zzt,
; A.ZZT, c.sav and a folder saves. Results:
;   0000:0800 the disk transfer area
;   0000:0900 + 16 i  name of the i-th entry found for *.ZZT
;   0000:0600 entries found      0602 AX after the last find next
;   0000:0A00 current directory after CHDIR SAVES (64 bytes)
;   0000:0A40 current directory after CHDIR .. (64 bytes)
;   0604 AX of creating X.SAV in SAVES
; X.SAV is created in SAVES holding "x".
        bits 16
        cpu 8086
        org 100h
%include "guests/dos_find.inc"

start:  xor ax, ax
        mov es, ax
        push ds
        mov ds, ax
        mov ah, 1Ah                 ; DTA at 0000:0800
        mov dx, 0800h
        int 21h
        pop ds
        mov ah, 4Eh
        mov cx, 0
        mov dx, pattern
        int 21h
        xor bp, bp                  ; entries found
        mov di, 0900h
.found: jc .done
        inc bp
        copy_name_find_next
        jmp .found
.done:  mov [es:0600h], bp
        mov [es:0602h], ax

        mov ah, 3Bh
        mov dx, saves
        int 21h
        mov ah, 47h
        mov dl, 0
        push ds
        push es
        pop ds
        mov si, 0A00h
        int 21h
        pop ds
        mov ah, 3Ch
        xor cx, cx
        mov dx, x_name
        int 21h
        mov [es:0604h], ax
        mov bx, ax
        mov ah, 40h
        mov cx, 1
        mov dx, x_data
        int 21h
        mov ah, 3Eh
        int 21h
        mov ah, 3Bh
        mov dx, up
        int 21h
        mov ah, 47h
        push ds
        push es
        pop ds
        mov si, 0A40h
        int 21h
        pop ds
        mov ax, 4C00h
        int 21h

pattern: db "*.ZZT", 0
saves:   db "SAVES", 0
up:      db "..", 0
x_name:  db "X.SAV", 0
x_data:  db "x"
