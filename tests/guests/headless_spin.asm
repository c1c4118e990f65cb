; Never ends: interrupts on, a tight loop.
        bits 16
        cpu 8086
        org 100h

start:  sti
.spin:  jmp short .spin
