// SHA-256 digests (through nettle) of byte strings and of host files, for the
// save states and recordings that must know the files they were made with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256_of(const void* data, size_t n);
// The digest of a whole open file, read with pread so that the descriptor's
// position does not move. False when it could not be read to its end.
bool sha256_of_fd(int fd, Sha256Digest* digest, uint64_t* size);
// The digest of a host file by path. False when it could not be read.
bool sha256_of_file(const std::string& path, Sha256Digest* digest, uint64_t* size);
// Lower-case hex, 64 characters.
std::string sha256_hex(const Sha256Digest& digest);
