; An MZ executable with a hand-written header, for the program loader tests.
; Header of 2 paragraphs, 3 pages with 100 bytes in the last one: the image is
; 3 * 512 - 412 - 32 = 1092 bytes, loaded from file offset 32 to 0110:0000.
; Entry 0000:0010 (runs at 0110:0010), stack 0020:0100 (0130:0100).
; One relocation, 0001:0004, names the word at image offset 14h: the
; immediate of "mov ax, 0FFF8h", which becomes 0108h, the paragraph of the
; command tail at PSP:0080h.
;
; When run, the program stores what it sees at DS:0600h (DS = PSP segment):
;   +0 the relocated word, +2 CS, +4 SS, +6 SP, +8 DS, +10 ES,
;   +12 the tail length byte and +13 the first tail character, both read
;   through the relocated segment, +14 55AAh when done; then it spins.

        bits 16
        cpu 8086

header:
        db 'MZ'
        dw 100                  ; bytes in the last page
        dw 3                    ; pages
        dw 1                    ; relocation entries
        dw 2                    ; header paragraphs
        dw 0, 0FFFFh            ; min / max allocation (not read)
        dw 0020h                ; initial SS (relative)
        dw 0100h                ; initial SP
        dw 0                    ; checksum (not read)
        dw 0010h                ; initial IP
        dw 0000h                ; initial CS (relative)
        dw 1Ch                  ; relocation table offset
        dw 0                    ; overlay number (not read)
        dw 0004h, 0001h         ; relocation: offset 4, segment 1
        times 32 - ($ - header) db 0

image:
        times 10h db 0EEh
entry:                          ; image offset 10h
        mov bx, ds
        nop
        mov ax, 0FFF8h          ; immediate at image offset 14h
        mov [0600h], ax
        mov [0602h], cs
        mov [0604h], ss
        mov [0606h], sp
        mov [0608h], ds
        mov [060Ah], es
        mov ds, ax
        mov al, [0]
        mov ah, [2]
        mov ds, bx
        mov [060Ch], ax
        mov word [060Eh], 55AAh
spin:   jmp short spin

        times 1091 - ($ - image) db 0
        db 77h                  ; last image byte, at physical 01543h
