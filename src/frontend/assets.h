// The -l asset files: a replacement text font (charset) or colour set
// (palette) loaded into the machine's video state before the game starts.
//
// An entry is "type:format:filename" or a bare "filename" whose type is
// guessed from its extension (.chr, .pal, .pld), optionally prefixed with '!'
// to lock the loaded value against later asset entries (and, for a charset,
// against the BIOS font changes of the running program). "charset:default:ega"
// and "charset:default:cga" pick a built-in font instead of a file.
//
// Problems are reported on standard error and the entry is skipped; loading
// never fails the start-up. Nothing here touches SDL: the video setters hand
// the result to the renderer through DisplaySync.
#pragma once

#include "machine/machine.h"

// Largest asset file read into memory, in bytes.
constexpr long MAX_ASSET_FILE_SIZE = 1048575;

// Processes the entries in order into *m (after machine_init, before the game
// is loaded). The entry texts are not modified.
void load_assets(Machine* m, const char* const* entries, int count);
