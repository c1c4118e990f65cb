; Prints a line through DOS, puts three code page 437 characters (01h, DBh,
; B0h) straight into text memory at row 3, column 5, and ends with status 0.
        bits 16
        cpu 8086
        org 100h

start:  mov ah, 09h
        mov dx, text
        int 21h
        mov ax, 0B800h
        mov es, ax
        mov di, (3 * 80 + 5) * 2
        mov ax, 0701h
        stosw
        mov al, 0DBh
        stosw
        mov al, 0B0h
        stosw
        mov ax, 4C00h
        int 21h

text:   db "Hello from the headless PC", 13, 10, "$"
