; Timer tick, user timer hook, vectors and the keyboard idle detector.
; The program hooks 1Ch and 10h itself and chains to the saved vectors (the
; BIOS trap). Results at 0F00h:
;   +0 AX of int 10h function 0Fh through the program's own handler
;   +2 number of times that handler ran (1)
;   +4 1Ch calls counted while the tick count at 046Ch grew by 5
;   +6 AX of int 11h, +8 AX of int 12h
;   +10 status polls (int 16h AH=01h, no key) within one tick, idle
;       detection on (u32); +14 the same with it switched off (u32)

%include "guests/service_guest.inc"

start:
        xor ax, ax
        mov es, ax
        cli
        mov ax, [es:1Ch*4]
        mov [old1c], ax
        mov ax, [es:1Ch*4+2]
        mov [old1c+2], ax
        mov word [es:1Ch*4], hook1c
        mov [es:1Ch*4+2], cs
        mov ax, [es:10h*4]
        mov [old10], ax
        mov ax, [es:10h*4+2]
        mov [old10+2], ax
        mov word [es:10h*4], hook10
        mov [es:10h*4+2], cs
        sti

        mov ax, 0F00h
        int 10h
        mov [RES+0], ax
        mov ax, [count10]
        mov [RES+2], ax

        call sync_tick
        mov word [count1c], 0
        mov bx, [es:046Ch]
        add bx, 5
.wait:  cmp [es:046Ch], bx
        jne .wait
        nop                     ; the fifth 1Ch comes in after int 8
        nop
        nop
        mov ax, [count1c]
        mov [RES+4], ax

        int 11h
        mov [RES+6], ax
        int 12h
        mov [RES+8], ax

        call count_polls
        mov [RES+10], ax
        mov [RES+12], dx
        mov ax, 0100h           ; host call: idle detection off
        mov cx, EXECUTE
        int 0A5h
        call count_polls
        mov [RES+14], ax
        mov [RES+16], dx
        int 20h

; Waits for the tick count to change, then lets the queued 1Ch through.
sync_tick:
        mov bx, [es:046Ch]
.s:     cmp [es:046Ch], bx
        je .s
        nop
        nop
        nop
        ret

; DX:AX <- keyboard status polls until the tick count changes.
count_polls:
        call sync_tick
        mov bx, [es:046Ch]
        xor si, si
        xor di, di
.p:     mov ah, 01h
        int 16h
        add si, 1
        adc di, 0
        cmp [es:046Ch], bx
        je .p
        mov ax, si
        mov dx, di
        ret

hook1c: inc word [cs:count1c]
        jmp far [cs:old1c]

hook10: inc word [cs:count10]
        jmp far [cs:old10]

old1c   dd 0
old10   dd 0
count1c dw 0
count10 dw 0
