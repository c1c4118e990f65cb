; The host-call interface on int A5h as a program uses it. Results at 0F00h:
;   +0 CX and +2 FLAGS after a query of function 03h (CF clear)
;   +4 FLAGS and +6 CX after a call with CX = 1234h and CF set beforehand
;   +8 FLAGS after executing function 00h (CF set)
;   +10 ticks counted at 046Ch across an executed 550 ms pause, started
;       right after a tick (1: the host ends a pause early at the next tick)
;   +12 ticks counted across a query of the same pause (0)
; Then key repeat 300/40 ms, blink off with 400 ms, step sound on and idle
; detection off, which the test reads from the machine.

%include "guests/service_guest.inc"

start:
        mov ah, 03h
        mov cx, QUERY
        mov dx, 550
        int 0A5h
        mov [RES+0], cx
        pushf
        pop word [RES+2]

        mov ah, 01h
        xor al, al
        mov cx, 1234h
        stc
        int 0A5h
        pushf
        pop word [RES+4]
        mov [RES+6], cx

        clc
        mov ah, 00h
        mov cx, EXECUTE
        int 0A5h
        pushf
        pop word [RES+8]

        xor ax, ax
        mov es, ax
        mov cx, EXECUTE
        call pause_ticks
        mov [RES+10], ax
        mov cx, QUERY
        call pause_ticks
        mov [RES+12], ax

        mov ah, 04h
        mov bx, 300
        mov dx, 40
        mov cx, EXECUTE
        int 0A5h
        mov ax, 0600h
        mov dx, 400
        mov cx, EXECUTE
        int 0A5h
        mov ax, 0500h
        mov cx, EXECUTE
        int 0A5h
        mov ax, 0100h
        mov cx, EXECUTE
        int 0A5h
        int 20h

; AX <- ticks that pass across host call 03h (550 ms) made with CX.
pause_ticks:
        mov bx, [es:046Ch]
.s:     cmp [es:046Ch], bx      ; start right after a tick
        je .s
        mov si, [es:046Ch]
        mov ah, 03h
        mov dx, 550
        int 0A5h
        mov cx, 300             ; let the queued timer interrupts in
.d:     loop .d
        mov ax, [es:046Ch]
        sub ax, si
        ret
