; Text-screen workload for kelo-bench: a game board of 60 x 25 tiles drawn
; into the colour text page at B800:0000 the way a game redraws its screen.
; Each cell looks its tile up in a table of character and attribute, varies
; the colour by the pass, and stores the word through an ES: override; the
; 20-column sidebar is filled with STOSW, and every pass reads a few cells
; back to check them.
; Built as redraw.com for kelo-bench (ends at INT E0h) and, through
; redraw_d.asm, as a DOS program that exits through INT 21h/4Ch.
        cpu 8086
        org 100h

%ifndef ITERATIONS
%define ITERATIONS 2000         ; full-screen redraws
%endif
%ifndef ROUNDS
%define ROUNDS 1                ; whole runs of the passes, for longer timings
%endif

COLUMNS equ 60                  ; board width; the sidebar takes the other 20
ROWS    equ 25

start:
        mov ax, cs
        mov ds, ax
        mov ax, 0B800h
        mov es, ax
        cld
        mov di, board           ; tile numbers 0-15 in a fixed pattern
        mov cx, COLUMNS * ROWS
        xor al, al
.fill:  mov [di], al
        inc di
        add al, 7
        and al, 0Fh
        loop .fill
%if ROUNDS > 1
        mov word [rounds], ROUNDS
again_round:
%endif
        mov word [passes], ITERATIONS
outer:
        mov si, board
        xor di, di
        mov cl, [passes]        ; colour offset of this pass
        and cl, 07h
        mov dh, ROWS
.row:   mov dl, COLUMNS
.cell:  mov bl, [si]            ; tile number
        xor bh, bh
        shl bx, 1
        mov ax, [tiles+bx]      ; AL character, AH attribute
        test ah, 08h
        jz .plain
        add ah, cl              ; bright tiles cycle their colour
        and ah, 7Fh
.plain: mov [es:di], ax
        inc si
        add di, 2
        dec dl
        jnz .cell
        mov ax, 1FB3h           ; sidebar: 20 cells of the same word
        mov bx, 20
.side:  stosw
        dec bx
        jnz .side
        dec dh
        jnz .row
        mov ax, [es:2*80*12+2*30] ; read back the middle cell: tile
        cmp al, 0B1h            ; (12 * 60 + 30) * 7 mod 16 = 2
        jne .bad
        dec word [passes]
        jnz outer
%if ROUNDS > 1
        dec word [rounds]
        jnz again_round
%endif
        mov al, 0               ; status 0
        jmp short finish
.bad:   mov al, 1
finish:
%ifdef DOS
        mov ah, 4Ch
        int 21h
%else
        int 0E0h                ; the benchmark's end; AL = status
%endif

tiles:  dw 0720h, 0FB0h, 0EB1h, 0DB2h, 07DBh, 0902h, 0C03h, 0A04h
        dw 0B05h, 0E06h, 070Ch, 0F0Bh, 06F7h, 0CE8h, 0A18h, 0FDBh
passes: dw 0
board:  times COLUMNS * ROWS db 0
%if ROUNDS > 1
rounds: dw 0
%endif
