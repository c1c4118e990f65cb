; Kelo demo guest: a small DOS COM program that shows what the emulated PC
; offers when no game is at hand.
;
; - the 16 text colours as foregrounds (row 3, four full blocks each at
;   columns n*5 to n*5+3), the 8 backgrounds (row 7, ten cells each), and
;   blinking cells (row 9: full blocks with attribute 9Fh at columns 10-13,
;   blanks with attribute CFh at columns 70-73, blinking text);
; - a short tune on the PC speaker at start (timer channel 2, port 61h),
;   waiting out each note with HLT until the timer tick;
; - every key read with INT 16h: its character and scan code in hex (row 11)
;   and the typed characters (row 12);
; - the mouse position and buttons from INT 33h (row 14);
; - the BIOS timer tick count in hex (row 19), which races while F9 is held.
; Escape ends the program. With "L" in the command tail every key is also
; appended to KEYS.LOG as "CC SS" (character, scan code in hex) and a CR LF;
; the file is closed after each key so that it can be read while running.
        bits 16
        cpu 8086
        org 100h

%define AT(r,c) ((r)*160+(c)*2)

start:  cld
        mov ax, 0003h           ; 80 x 25 colour text
        int 10h
        mov ax, 0B800h
        mov es, ax

        ; Command tail: an L (either case) turns the key log on.
        mov cl, [80h]
        xor ch, ch
        mov si, 81h
.tail:  jcxz .tail_done
        lodsb
        and al, 0DFh
        cmp al, 'L'
        jne .tail_next
        mov byte [logging], 1
.tail_next:
        loop .tail
.tail_done:
        cmp byte [logging], 0
        je .no_log
        mov ah, 3Ch             ; create (truncate) the log
        xor cx, cx
        mov dx, log_name
        int 21h
        jc .no_log
        mov bx, ax
        mov ah, 3Eh
        int 21h
.no_log:
        mov ax, 0000h           ; mouse reset
        int 33h

        call draw_screen
        call play_tune

main_loop:
        mov ah, 01h             ; key waiting?
        int 16h
        jz .no_key
        xor ah, ah
        int 16h
        cmp al, 1Bh
        je quit
        call show_key
        jmp main_loop
.no_key:
        call show_mouse
        call show_ticks
        jmp main_loop

quit:   in al, 61h
        and al, 0FCh
        out 61h, al
        mov ax, 4C00h
        int 21h

; ---------------------------------------------------------------- screen

draw_screen:
        xor di, di              ; clear: grey on black
        mov ax, 0720h
        mov cx, 2000
        rep stosw
        mov di, AT(0,0)         ; title bar
        mov ax, 1F20h
        mov cx, 80
        rep stosw
        mov di, AT(0,2)
        mov si, s_title
        mov ah, 1Fh
        call puts

        mov di, AT(2,0)
        mov si, s_fg
        mov ah, 07h
        call puts
        mov di, AT(3,0)         ; 16 foreground swatches
        xor bx, bx
.swatch:
        mov ah, bl
        mov al, 0DBh
        mov cx, 4
        rep stosw
        mov ax, 0720h
        stosw
        inc bl
        cmp bl, 16
        jb .swatch
        mov di, AT(4,1)         ; their numbers
        xor bx, bx
.label: mov al, bl
        call hex_char
        mov ah, 07h
        stosw
        add di, 8
        inc bl
        cmp bl, 16
        jb .label

        mov di, AT(6,0)
        mov si, s_bg
        mov ah, 07h
        call puts
        mov di, AT(7,0)         ; 8 background swatches
        xor bx, bx
.back:  mov ah, bl
        mov cl, 4
        shl ah, cl
        or ah, 0Fh
        mov al, ' '
        mov cx, 10
        rep stosw
        mov al, bl
        add al, '0'
        mov [es:di-18], al
        inc bl
        cmp bl, 8
        jb .back

        mov di, AT(9,0)
        mov si, s_blink
        mov ah, 07h
        call puts
        mov di, AT(9,10)
        mov ax, 9FDBh           ; white blocks that blink to blue
        mov cx, 4
        rep stosw
        mov di, AT(9,16)
        mov si, s_blinking
        mov ah, 8Eh
        call puts
        mov di, AT(9,42)
        mov si, s_bright
        mov ah, 07h
        call puts
        mov di, AT(9,70)
        mov ax, 0CF20h          ; red blanks, light red with -b
        mov cx, 4
        rep stosw

        mov di, AT(11,0)
        mov si, s_key
        mov ah, 07h
        call puts
        mov di, AT(12,0)
        mov si, s_typed
        mov ah, 07h
        call puts
        mov di, AT(14,0)
        mov si, s_mouse
        mov ah, 07h
        call puts
        mov di, AT(16,0)
        mov si, s_help1
        mov ah, 0Ah
        call puts
        mov di, AT(17,0)
        mov si, s_help2
        mov ah, 0Ah
        call puts
        mov di, AT(19,0)
        mov si, s_ticks
        mov ah, 07h
        call puts
        ret

; DS:SI zero-terminated text to ES:DI with attribute AH.
puts:   lodsb
        or al, al
        jz .done
        stosw
        jmp puts
.done:  ret

; AL (low nibble) as a hex digit character in AL.
hex_char:
        and al, 0Fh
        add al, '0'
        cmp al, '9'
        jbe .digit
        add al, 7
.digit: ret

; AL as two hex digits to ES:DI with attribute BH.
hex8:   push ax
        mov cl, 4
        shr al, cl
        call .one
        pop ax
.one:   call hex_char
        mov ah, bh
        stosw
        ret

; AX as four hex digits to ES:DI with attribute BH.
hex16:  push ax
        mov al, ah
        call hex8
        pop ax
        jmp hex8

; ---------------------------------------------------------------- input

; AX = scan code : character of the key just read.
show_key:
        push ax
        mov bh, 0Eh
        mov di, AT(11,16)
        call hex8
        pop ax
        push ax
        mov al, ah
        mov di, AT(11,28)
        call hex8
        pop ax
        push ax
        mov ah, 0Fh
        mov di, AT(11,39)
        stosw
        mov di, [typed_pos]
        stosw
        cmp di, AT(13,0)
        jb .keep
        mov di, AT(12,7)
.keep:  mov [typed_pos], di
        pop ax
        cmp byte [logging], 0
        je .done
        call log_key
.done:  ret

show_mouse:
        mov ax, 0003h
        int 33h
        push bx
        push dx
        mov bh, 0Bh
        mov ax, cx
        mov di, AT(14,16)
        call hex16
        pop ax
        mov di, AT(14,24)
        call hex16
        pop ax
        mov di, AT(14,38)
        call hex16
        ret

; The BIOS tick count (0040:006C), 18.2 a second, or much faster while F9 is held.
show_ticks:
        push ds
        xor ax, ax
        mov ds, ax
        mov ax, [046Ch]
        pop ds
        mov bh, 0Dh
        mov di, AT(19,14)
        call hex16
        ret

; AX = scan code : character; appends "CC SS" CR LF to the log.
log_key:
        push es
        push ds
        pop es
        mov di, log_line
        push ax
        call hex8_text
        mov al, ' '
        stosb
        pop ax
        mov al, ah
        call hex8_text
        mov ax, 0A0Dh
        stosw
        mov dx, log_name
        mov ax, 3D01h           ; open for writing
        int 21h
        jc .done
        mov bx, ax
        mov ax, 4202h           ; to the end
        xor cx, cx
        xor dx, dx
        int 21h
        mov ah, 40h
        mov cx, 7
        mov dx, log_line
        int 21h
        mov ah, 3Eh
        int 21h
.done:  pop es
        ret

; AL as two hex digit characters to ES:DI.
hex8_text:
        push ax
        mov cl, 4
        shr al, cl
        call hex_char
        stosb
        pop ax
        call hex_char
        stosb
        ret

; ---------------------------------------------------------------- sound

play_tune:
        in al, 61h              ; speaker on, gate open
        or al, 3
        out 61h, al
        mov si, tune
.note:  lodsw
        or ax, ax
        jz .end
        mov bx, ax
        mov al, 0B6h            ; channel 2, square wave, low then high byte
        out 43h, al
        mov al, bl
        out 42h, al
        mov al, bh
        out 42h, al
        mov cx, 2
        call wait_ticks
        jmp .note
.end:   in al, 61h
        and al, 0FCh
        out 61h, al
        ret

; Waits CX timer ticks (BIOS tick count at 0040:006C), halting in between.
wait_ticks:
        push ds
        xor ax, ax
        mov ds, ax
.tick:  mov dx, [046Ch]
.halt:  sti
        hlt
        cmp dx, [046Ch]
        je .halt
        loop .tick
        pop ds
        ret

; ---------------------------------------------------------------- data

tune:   dw 2280, 1810, 1522, 1140, 1522, 1140, 0   ; C E G C' G C'
logging: db 0
typed_pos: dw AT(12,7)
log_name: db "KEYS.LOG", 0
log_line: times 8 db 0

s_title:    db "Kelo demo guest - an 8086 program in the emulated PC", 0
s_fg:       db "Foreground colours 0-F:", 0
s_bg:       db "Background colours 0-7:", 0
s_blink:    db "Blinking:", 0
s_blinking: db "this text blinks", 0
s_bright:   db "bright backgrounds with -b:", 0
s_key:      db "Last key:  char       scan       shown", 0
s_typed:    db "Typed:", 0
s_mouse:    db "Mouse (hex):  x       y       buttons", 0
s_help1:    db "Type to see each key's codes; click into the window to capture the mouse.", 0
s_ticks:    db "Timer ticks:", 0
s_help2:    db "F11 options menu  F9 turbo (hold)  Esc ends the demo.", 0
