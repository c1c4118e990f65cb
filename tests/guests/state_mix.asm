; A guest for the save-state tests that keeps state in every place a state
; must hold: an EMS page mapped into the frame, a file open for reading at a
; moving position, the BIOS key buffer and the tick count. It maps logical page
; 1 of a 2-page handle at D000:0000, opens DATA.TXT read-only, then for each
; key read with INT 16h AH=00h it stores the key's character in the EMS page at
; the next offset, reads one byte of the file and prints "<file byte><key>"
; through DOS function 06h. Escape closes the file and ends the program.
        bits 16
        cpu 8086
        org 100h

start:  mov ah, 43h
        mov bx, 2
        int 67h
        mov [handle], dx
        mov ax, 4400h           ; map logical page 1 at frame page 0
        mov bx, 1
        int 67h
        mov ax, 3D00h
        mov dx, fname
        int 21h
        jc done
        mov [file], ax
        mov ax, 0D000h
        mov es, ax
        xor di, di
.next:  xor ah, ah
        int 16h
        cmp al, 27
        je .quit
        stosb
        push ax
        mov ah, 3Fh
        mov bx, [file]
        mov cx, 1
        mov dx, buf
        int 21h
        mov dl, [buf]
        mov ah, 06h
        int 21h
        pop ax
        mov dl, al
        mov ah, 06h
        int 21h
        jmp .next
.quit:  mov ah, 3Eh
        mov bx, [file]
        int 21h
done:   mov ax, 4C00h
        int 21h

fname:  db "DATA.TXT", 0
handle: dw 0
file:   dw 0
buf:    db 0
