; Integer workload for kelo-bench: ALU operations on registers and on memory
; through ModRM forms, near calls, conditional jumps, a few MUL/DIV and LOOP.
; Built twice: as int_mix.com for kelo-bench, which ends the run at INT E0h,
; and (int_mix_dos.asm defines DOS) as a DOS program that exits through
; INT 21h/4Ch and prints nothing, for timing in another PC emulator.
        cpu 8086
        org 100h

%ifndef ITERATIONS
%define ITERATIONS 16000        ; outer passes over the 256-word table
%endif
%ifndef ROUNDS
%define ROUNDS 1                ; whole runs of the passes, for longer timings
%endif

start:
        mov ax, cs
        mov ds, ax
        mov es, ax
        cld
        mov di, table           ; fill the table with a known pattern
        mov cx, 256
        mov ax, 1234h
.fill:  stosw
        add ax, 9E37h
        loop .fill

%if ROUNDS > 1
        mov word [rounds], ROUNDS
again_round:
%endif
        mov word [passes], ITERATIONS
outer:
        mov si, table
        mov cx, 256
        xor bx, bx
        mov bp, sums
inner:
        mov ax, [si]            ; [si]
        add ax, [bp+2]          ; [bp+disp8], SS-relative
        xor ax, [si+bx]         ; [bx+si]
        adc [bp+0], ax          ; read-modify-write
        mov dx, ax
        and dx, 0Fh
        cmp dx, 7
        jb .low
        call mixer
        jmp short .next
.low:   sub ax, dx
        sbb [bp+4], dx
        inc word [counter]
.next:  mov [si], ax
        add si, 2
        add bx, 2
        and bx, 1Eh
        test cx, 3Fh
        jnz .skip_muldiv
        push cx
        mov cx, ax
        or cx, 1
        mul cx                  ; DX:AX = AX * CX
        mov cx, 37
        xor dx, dx
        div cx                  ; small quotient, no overflow
        add [bp+6], dx
        pop cx
.skip_muldiv:
        loop inner
        dec word [passes]
        jnz outer
%if ROUNDS > 1
        dec word [rounds]
        jnz again_round
%endif
        mov bx, [sums]          ; a checksum the benchmark prints, so that a
        mov dx, [counter]       ; changed result shows up beside the figures

        mov al, 0               ; status 0
%ifdef DOS
        mov ah, 4Ch
        int 21h
%else
        int 0E0h                ; the benchmark's end; AL = status, BX:DX = checksum
%endif

mixer:                          ; scrambles AX using BX and the stack
        push bx
        mov bx, ax
        shl ax, 1
        rcl bx, 1
        xor ax, bx
        ror ax, 1
        neg bx
        js .neg
        add ax, 3
.neg:   cmp ax, bx
        jle .done
        xchg ax, bx
.done:  pop bx
        ret

passes:  dw 0
counter: dw 0
sums:    times 8 dw 0
table:   times 256 dw 0
%if ROUNDS > 1
rounds: dw 0
%endif
