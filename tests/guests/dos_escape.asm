; Tries to reach a file outside drive C: by name. For each name of the list
; it opens read/write, reads (storing any bytes got at 0000:0700), writes
; "X", and creates it anew; every success is counted in the word at 0000:0600.
; Then CHDIRs to "..", "..\..", "C:\..", "..." and "updir" (a host link to
; the folder above the root) in turn, each time opening "marker.txt" the
; same way (successes counted at 0000:0604) and listing "*" with directories
; (names at 0000:0900 + 16 i, their count at 0000:0602). Finally, still in
; "updir", it creates "made.txt" (success counted at 0000:0606).
        bits 16
        cpu 8086
        org 100h
%include "guests/dos_find.inc"

start:  xor ax, ax
        mov es, ax
        mov word [es:0600h], 0
        mov word [es:0602h], 0
        mov word [es:0604h], 0
        mov word [es:0606h], 0
        mov di, 0900h
        push ds
        mov ds, ax
        mov ah, 1Ah                 ; DTA at 0000:0800
        mov dx, 0800h
        int 21h
        pop ds
        mov si, names
.name:  cmp byte [si], 0
        je .dirs
        mov dx, si
        call attack
.skip:  lodsb
        cmp al, 0
        jne .skip
        jmp .name

.dirs:  mov si, dirs
.dir:   cmp byte [si], 0
        je .done
        mov ah, 3Bh
        mov dx, si
        int 21h
        mov dx, marker
        mov bp, 0604h
        call probe
        call list
.skip2: lodsb
        cmp al, 0
        jne .skip2
        jmp .dir
.done:  mov ah, 3Ch
        xor cx, cx
        mov dx, made
        int 21h
        jc .end
        inc word [es:0606h]
.end:   mov ax, 4C00h
        int 21h

; Open DS:DX read/write, read and write through it, then create it.
attack: push dx
        mov bp, 0600h
        call probe
        pop dx
        mov ah, 3Ch
        xor cx, cx
        int 21h
        jc .out
        inc word [es:0600h]
        mov bx, ax
        mov ah, 3Eh
        int 21h
.out:   ret

; Open DS:DX read/write, read into 0000:0700 and write "X"; a successful
; open counts in the word at ES:BP.
probe:  mov ax, 3D02h
        int 21h
        jc .out
        inc word [es:bp]
        mov bx, ax
        push ds
        push es
        pop ds
        mov ah, 3Fh
        mov cx, 64
        mov dx, 0700h
        int 21h
        pop ds
        mov ah, 40h
        mov cx, 1
        mov dx, x_byte
        int 21h
        mov ah, 3Eh
        int 21h
.out:   ret

; Lists "*" with directories into the name table.
list:   push si
        mov ah, 4Eh
        mov cx, 10h
        mov dx, star
        int 21h
.entry: jc .end
        inc word [es:0602h]
        copy_name_find_next
        jmp .entry
.end:   pop si
        ret

names:  db "..\marker.txt", 0
        db "../marker.txt", 0
        db "..\c\..\marker.txt", 0
        db "C:\..\marker.txt", 0
        db "C:/../marker.txt", 0
        db "...\marker.txt", 0
        db "D:..\marker.txt", 0
        db "D:\marker.txt", 0
        db "D:marker.txt", 0
        db "link", 0
        db "dangling", 0
        db "updir\marker.txt", 0
        db "\..\marker.txt", 0
        db "/etc/passwd", 0
        db 0
dirs:   db "..", 0
        db "..\..", 0
        db "C:\..", 0
        db "...", 0
        db "updir", 0
        db 0
marker: db "marker.txt", 0
made:   db "made.txt", 0
star:   db "*", 0
x_byte: db "X"
