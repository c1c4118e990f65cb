; Creates WRITTEN.TXT, writes a line into it and leaves it open, then spins
; with interrupts on and never ends.
        bits 16
        cpu 8086
        org 100h

%include "guests/write_new_file.inc"

start:  write_new_file name, text, text_end, .spin
        sti
.spin:  jmp short .spin

name:   db "WRITTEN.TXT", 0
text:   db "written before the signal", 13, 10
text_end:
