; An MZ executable whose last-page word is 0: the image is whole pages,
; 2 * 512 - 32 = 992 bytes. Image byte i holds (i * 7 + 3) AND FFh.
; Entry 1234:5678, stack FFF0:FFFE (relative); no relocations.

        bits 16

header:
        db 'MZ'
        dw 0                    ; bytes in the last page: 0 = a full page
        dw 2                    ; pages
        dw 0                    ; relocation entries
        dw 2                    ; header paragraphs
        dw 0, 0FFFFh
        dw 0FFF0h               ; initial SS: wraps to 0100h once biased by 0110h
        dw 0FFFEh               ; initial SP
        dw 0
        dw 5678h                ; initial IP
        dw 1234h                ; initial CS
        dw 1Ch
        dw 0
        times 32 - ($ - header) db 0

%assign i 0
%rep 992
        db (i * 7 + 3) & 0FFh
%assign i i + 1
%endrep
