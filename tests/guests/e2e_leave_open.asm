; Creates LEFTOPEN.TXT, writes a line and leaves the file open, then waits for
; keys until Escape (or the window closes). With -d, kelo86 lists the file in
; its "Developer Warning" box at shutdown.
        bits 16
        cpu 8086
        org 100h

%include "guests/write_new_file.inc"

start:  write_new_file name, text, text_end, .wait
.wait:  xor ah, ah
        int 16h
        cmp al, 1Bh
        jne .wait
        mov ax, 4C00h
        int 21h

name:   db "LEFTOPEN.TXT", 0
text:   db "still open", 13, 10
text_end:
