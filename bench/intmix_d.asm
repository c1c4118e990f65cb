; DOS build of the integer workload: the same source, ending with INT 21h/4Ch.
%define DOS
%include "int_mix.asm"
