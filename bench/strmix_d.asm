; DOS build of the string workload: the same source, ending with INT 21h/4Ch.
%define DOS
%include "string_mix.asm"
