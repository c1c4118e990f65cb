/*
 * Feeds memory or file contents to nettle's SHA-256; the path version only opens and closes around
 * the descriptor version, which reads 64 KB pieces so that memory use does not grow with the file.
 */
#include "machine/sha256.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

Sha256Digest sha256_of(const void* data, size_t n) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, n, static_cast<const uint8_t*>(data));
    Sha256Digest d;
    sha256_digest(&ctx, d.size(), d.data());
    return d;
}

bool sha256_of_fd(int fd, Sha256Digest* digest, uint64_t* size) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    std::vector<uint8_t> buffer(65536);
    uint64_t at = 0;
    for (;;) {
        // A short read is fine: at advances by what came, and only 0 bytes ends the file.
        ssize_t got = ::pread(fd, buffer.data(), buffer.size(), off_t(at));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        sha256_update(&ctx, size_t(got), buffer.data());
        at += uint64_t(got);
    }
    sha256_digest(&ctx, digest->size(), digest->data());
    if (size) *size = at;
    return true;
}

bool sha256_of_file(const std::string& path, Sha256Digest* digest, uint64_t* size) {
    // O_NONBLOCK keeps the open from waiting for a writer on a FIFO; pread then fails there and
    // the result is false.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    bool ok = sha256_of_fd(fd, digest, size);
    ::close(fd);
    return ok;
}

std::string sha256_hex(const Sha256Digest& digest) {
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : digest) {
        // High half first: 0x3A gives "3a".
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}
