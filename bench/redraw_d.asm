; DOS build of the text-screen workload: the same source, ending with INT 21h/4Ch.
%define DOS
%include "redraw.asm"
