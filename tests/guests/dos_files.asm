; DOS file handles end to end. Results go to words at 0000:0600 onward:
;   0600 create OUT.TXT: AX      0602 its CF (0/1)
;   0604 write 11 bytes: AX      0606 seek to 5: AX
;   0608 truncate (CX=0): AX     060A its CF
;   060C seek to the end: AX     060E open out.txt read-only: AX
;   0610 read 100: AX (the bytes at 0000:0700)
;   0612 seek AL=7 to 1, then read 2: AX (bytes at 0000:0710)
;   0614 17th handle opened      0616 handle after closing 7
;   0618 further opens until the table is full   061A AX of the failed open
;   061C its CF (AX is 4, too many open files)   061E closes with CF clear
; then ends with INT 21h AH=4Ch.
        bits 16
        cpu 8086
        org 100h

%include "guests/es_results.inc"

start:  xor ax, ax
        mov es, ax                  ; ES = 0 for the result area
        mov ah, 3Ch
        xor cx, cx
        mov dx, out_name
        int 21h
        result 0600h
        result_cf 0602h
        mov bx, [es:0600h]
        mov ah, 40h
        mov cx, 11
        mov dx, hello
        int 21h
        result 0604h
        mov ax, 4200h               ; seek from the start to 5
        xor cx, cx
        mov dx, 5
        int 21h
        result 0606h
        mov ah, 40h                 ; write 0 bytes: cut the file here
        xor cx, cx
        int 21h
        result 0608h
        result_cf 060Ah
        mov ax, 4202h               ; seek to the end
        xor cx, cx
        xor dx, dx
        int 21h
        result 060Ch
        mov ah, 3Eh
        int 21h

        mov ax, 3D00h               ; open under another spelling, read-only
        mov dx, out_lower
        int 21h
        result 060Eh
        mov bx, ax
        push ds
        push es
        pop ds                      ; DS = 0: read into 0000:0700
        mov ah, 3Fh
        mov cx, 100
        mov dx, 0700h
        int 21h
        pop ds
        result 0610h
        mov ax, 4207h               ; AL = 7 counts from the start
        xor cx, cx
        mov dx, 1
        int 21h
        push ds
        push es
        pop ds
        mov ah, 3Fh
        mov cx, 2
        mov dx, 0710h
        int 21h
        pop ds
        result 0612h
        mov ah, 3Eh
        int 21h

        ; Handle growth: one create and sixteen opens give handles 5..21
        ; (0-4 are the standard devices).
        mov ah, 3Ch
        xor cx, cx
        mov dx, h_name
        int 21h
        mov cx, 16
.open16:
        push cx
        mov ax, 3D00h
        mov dx, h_name
        int 21h
        pop cx
        loop .open16
        result 0614h
        mov ah, 3Eh
        mov bx, 7
        int 21h
        mov ax, 3D00h
        mov dx, h_name
        int 21h
        result 0616h
        ; Open until the table refuses.
        xor si, si
.fill:  mov ax, 3D00h
        mov dx, h_name
        int 21h
        jc .full
        inc si
        cmp si, 1000
        jb .fill
.full:  mov [es:061Ah], ax
        result_cf 061Ch
        mov [es:0618h], si
        ; Close every file.
        xor si, si
        mov bx, 5
.close: mov ah, 3Eh
        int 21h
        jc .next
        inc si
.next:  inc bx
        cmp bx, 260
        jbe .close
        mov [es:061Eh], si
        mov ax, 4C00h
        int 21h

out_name:  db "OUT.TXT", 0
out_lower: db "out.txt", 0
h_name:    db "H.TXT", 0
hello:     db "hello world"
