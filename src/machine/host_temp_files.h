// The files drive C: writes for itself: a file that replaces an existing one
// is written under a hidden temporary name beside it and renamed over it when
// it is closed complete (file_table.h). A run that is killed or loses power in
// between leaves that temporary file behind; the next start removes it.
#pragma once

// True for the names those files get: ".kelo-", 16 lower-case hexadecimal
// digits, ".tmp".
bool is_host_temp_file_name(const char* name);

// Marks fd, a temporary file just created, as in use for as long as it stays
// open (an advisory lock, released by the kernel however the process ends), so
// that another run sweeping the same folder leaves it alone.
void hold_host_temp_file(int fd);

// Removes from host directory dir the temporary files left behind: regular
// files with such a name (no link, no directory, nothing else), not in use by
// another run and not written for a few seconds. Returns how many it removed.
int sweep_host_temp_files(const char* dir);
