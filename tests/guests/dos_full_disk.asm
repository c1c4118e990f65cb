; Fills the disk: creates FULL.DAT and writes 100-byte pieces, at most 40000
; of them, until a write comes back short or with CF set; then closes it.
; Results in words at 0000:0600 onward:
;   0600 writes that took all 100 bytes    0602 AX of the last write
;   0604 CF of the last write (0/1)        0606 AX of the close
;   0608 CF of the close                   060A CF of the create
        bits 16
        cpu 8086
        org 100h

%include "guests/es_results.inc"

start:  xor ax, ax
        mov es, ax
        mov word [es:0600h], 0
        mov ah, 3Ch
        xor cx, cx
        mov dx, name
        int 21h
        mov bx, ax
        result_cf 060Ah
        jc .end
        xor si, si
.write: mov ah, 40h
        mov cx, 100
        mov dx, piece
        int 21h
        mov [es:0602h], ax
        result_cf 0604h
        jc .close
        cmp word [es:0602h], 100
        jne .close
        inc si
        mov [es:0600h], si
        cmp si, 40000
        jb .write
.close: mov ah, 3Eh
        int 21h
        mov [es:0606h], ax
        result_cf 0608h
.end:   mov ax, 4C00h
        int 21h

name:   db "FULL.DAT", 0
piece:  times 100 db "x"
