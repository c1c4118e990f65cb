; The standard handles and handle duplication. Results from 0000:0600 on
; (seq_results.inc), in the order of the numbered steps, also written to the
; file RESULTS.BIN at the end (to compare with another DOS); then AH=4Ch.
        bits 16
        cpu 8086
        org 100h

%include "guests/seq_results.inc"

%macro write 3                          ; handle, count, text
        mov ah, 40h
        mov bx, %1
        mov cx, %2
        mov dx, %3
        int 21h
%endmacro

start:  xor ax, ax
        mov es, ax
        mov di, 0600h
        cld
        ; 1. handles 1 and 2 write to the screen: AX, CF each
        write 1, 2, t_ab
        recf
        write 2, 1, t_c
        recf
        ; 2. AUX and PRN take every write and read as at their end (skipped
        ; with the tail N, for a DOS whose AUX and PRN are real ports)
        cmp byte [82h], 'N'
        je .no_aux
        write 3, 5, t_ab
        recf
        write 4, 5, t_ab
        recf
        mov ah, 3Fh
        mov bx, 3
        mov cx, 5
        mov dx, buf
        int 21h
        recf
        mov ah, 3Fh
        mov bx, 4
        int 21h
        recf
.no_aux:
        ; 3. IOCTL 4400h on handles 0-4: DX each
        xor bx, bx
.info:  mov ax, 4400h
        int 21h
        mov ax, dx
        rec
        inc bx
        cmp bx, 5
        jb .info
        ; 4. the first file gets handle 5
        mov ah, 3Ch
        xor cx, cx
        mov dx, f_name
        int 21h
        mov [fh], ax
        recf
        ; 5. a duplicate of 1 (handle 6) writes to the screen too
        mov ah, 45h
        mov bx, 1
        int 21h
        mov [dup], ax
        recf
        write [dup], 1, t_d
        ; 6. once 1 is closed its writes fail; the duplicate still writes
        mov ah, 3Eh
        mov bx, 1
        int 21h
        recc
        write 1, 1, t_d
        recf
        write [dup], 1, t_e
        recf
        ; 7. 46h puts the file on handle 1; closing handle 5 leaves it open
        mov ah, 46h
        mov bx, [fh]
        mov cx, 1
        int 21h
        recc
        write 1, 2, t_ab
        recf
        mov ah, 3Eh
        mov bx, [fh]
        int 21h
        recc
        write 1, 1, t_c
        recf
        mov ah, 3Eh
        mov bx, 1
        int 21h
        recc
        ; 8. the next open gets the lowest free handle, 1
        mov ax, 3D00h
        mov dx, f_name
        int 21h
        recf
        mov bx, ax
        mov ah, 3Eh
        int 21h
        ; 9. 59h after a failed open: AX, BX (class, action), CH (locus)
        mov ax, 3D00h
        mov dx, missing
        int 21h
        recf
        mov ah, 59h
        xor bx, bx
        int 21h
        rec
        mov ax, bx
        rec
        mov al, ch
        xor ah, ah
        rec
        ; 10. handles that are not open: duplicate 9, force 1 onto 300
        mov ah, 45h
        mov bx, 9
        int 21h
        recf
        mov ah, 46h
        mov bx, 0
        mov cx, 300
        int 21h
        recf
        ; 11. a successful call leaves 59h's error as it was
        mov ah, 19h
        int 21h
        mov ah, 59h
        xor bx, bx
        int 21h
        rec
        save_results r_name
        mov ax, 4C00h
        int 21h

t_ab:    db "AB"
t_c:     db "C"
t_d:     db "D"
t_e:     db "E"
f_name:  db "OUT.TXT", 0
missing: db "NONE.TXT", 0
r_name:  db "RESULTS.BIN", 0
fh:      dw 0
dup:     dw 0
buf:     times 8 db 0
