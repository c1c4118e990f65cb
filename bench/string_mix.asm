; String workload for kelo-bench: REP MOVSB, REP MOVSW, REP STOSW, REP LODSB,
; REPE CMPSB and REPNE SCASB with every length from 1 to 64, upwards and (every
; other pass) downwards, and one long copy per pass, checked as it goes.
; Built as string_mix.com for kelo-bench (ends at INT E0h) and, through
; strmix_d.asm, as a DOS program that exits through INT 21h/4Ch.
        cpu 8086
        org 100h

%ifndef ITERATIONS
%define ITERATIONS 20000
%endif

BUF_A   equ 4000h               ; two 8000-byte buffers inside the program's segment
BUF_B   equ 6000h
LONG_COPY    equ 8000

start:
        mov ax, cs
        mov ds, ax
        mov es, ax
        cld
        mov di, BUF_A           ; both buffers equal to start with
        mov cx, LONG_COPY
        mov al, 5Ah
        rep stosb
        mov di, BUF_B
        mov cx, LONG_COPY
        rep stosb
        mov word [passes], ITERATIONS
again:
        mov si, BUF_A           ; one long copy: A -> B
        mov di, BUF_B
        mov cx, LONG_COPY
        cld
        rep movsb
        test word [passes], 1   ; odd passes run the short strings downwards
        jz .up
        std
        mov word [base], BUF_A + 200
        jmp short .lengths
.up:    mov word [base], BUF_A
.lengths:
        mov bx, 1               ; BX = length 1..64
.short:
        mov si, [base]          ; REP MOVSB A -> B (same offsets in both)
        lea di, [si + BUF_B - BUF_A]
        mov cx, bx
        rep movsb
        mov si, [base]          ; REP MOVSW
        lea di, [si + BUF_B - BUF_A]
        mov cx, bx
        rep movsw
        mov di, [base]          ; REP STOSW A, then the same into B
        mov ax, bx
        mov cx, bx
        rep stosw
        mov di, [base]
        add di, BUF_B - BUF_A
        mov cx, bx
        rep stosw
        mov si, [base]          ; REPE CMPSB: equal over the whole length
        lea di, [si + BUF_B - BUF_A]
        mov cx, bx
        repe cmpsb
        jne fail
        mov di, [base]          ; REPNE SCASB: AL is not in the run
        mov al, 0A5h
        mov cx, bx
        repne scasb
        je fail
        mov si, [base]          ; REP LODSB
        mov cx, bx
        rep lodsb
        inc bx
        cmp bx, 64
        jbe .short

        dec word [passes]
        jnz again
        cld
        mov al, 0               ; status 0: every comparison came out as expected
        jmp short finish
fail:   cld
        mov al, 1
finish:
%ifdef DOS
        mov ah, 4Ch             ; exit code = status
        int 21h
%else
        int 0E0h                ; the benchmark's end; AL = status
%endif

passes: dw 0
base:   dw 0
