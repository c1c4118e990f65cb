// DOS memory: the arena of memory control blocks (MCBs) in emulated memory,
// from the paragraph before the program's PSP up to the top of memory, and
// the interrupt 21h functions on it: 48h allocate (first fit), 49h free and
// 4Ah resize.
//
// An MCB is the paragraph before its block: byte 0 'M' (another block
// follows) or 'Z' (the last), word 1 the owner's PSP segment (0: free),
// word 3 the block's size in paragraphs. The loader gives a program one block
// holding all of memory, as DOS does; it shrinks that with 4Ah before it
// allocates. Free neighbours are joined as the chain is walked. A chain that
// is broken (a signature other than M or Z, a block running past the top)
// answers error 7 and is left as it is.
#pragma once

#include <cstdint>

#include "machine/machine.h"

// Highest segment the arena reaches: text video memory starts there.
constexpr uint16_t DOS_ARENA_LIMIT = 0xB800;

// A new arena for the program whose PSP is at segment psp: a block of
// environment paragraphs owned by it right below the PSP (none for 0), then
// one block owned by it from psp up to top (at most DOS_ARENA_LIMIT). No
// arena when top is not above psp or the environment does not fit below it.
void dos_memory_init(Machine* m, uint16_t psp, uint32_t top, uint16_t environment = 0);

void dos_allocate_memory(Machine* m);  // AH=48h: BX paragraphs -> AX segment
void dos_free_memory(Machine* m);      // AH=49h: ES block
void dos_resize_memory(Machine* m);    // AH=4Ah: ES block, BX paragraphs
