; String workload for kelo-bench: REP MOVSB, REP MOVSW, REP STOSW, REP LODSB,
; REPE CMPSB over equal buffers and REPNE SCASB searching for the last byte.
; Built as string_mix.com for kelo-bench (ends at INT E0h) and, through
; string_mix_dos.asm, as a DOS program that exits through INT 21h/4Ch.
        cpu 8086
        org 100h

%ifndef ITERATIONS
%define ITERATIONS 2000
%endif

BUF_A   equ 4000h               ; two 8000-byte buffers inside the program's segment
BUF_B   equ 6000h
LENGTH  equ 8000

start:
        mov ax, cs
        mov ds, ax
        mov es, ax
        cld
        mov word [passes], ITERATIONS
again:
        mov di, BUF_A           ; REP STOSW: fill A
        mov ax, [passes]
        mov cx, LENGTH / 2
        rep stosw
        mov byte [BUF_A + LENGTH - 1], 0A5h

        mov si, BUF_A           ; REP MOVSB: A -> B
        mov di, BUF_B
        mov cx, LENGTH
        rep movsb

        mov si, BUF_B           ; REP MOVSW: B -> A
        mov di, BUF_A
        mov cx, LENGTH / 2
        rep movsw

        mov si, BUF_A           ; REPE CMPSB: runs the full length
        mov di, BUF_B
        mov cx, LENGTH
        repe cmpsb
        jne fail

        mov di, BUF_B           ; REPNE SCASB: finds the A5h at the end
        mov al, 0A5h
        mov cx, LENGTH
        repne scasb
        jne fail

        mov si, BUF_A           ; REP LODSB: AL ends as the last byte
        mov cx, 1000
        rep lodsb

        dec word [passes]
        jnz again
        mov al, 0               ; status 0: every pass compared and found as expected
        jmp short finish
fail:   mov al, 1
finish:
%ifdef DOS
        mov ah, 4Ch             ; exit code = status
        int 21h
%else
        int 0E0h                ; the benchmark's end; AL = status
%endif

passes: dw 0
