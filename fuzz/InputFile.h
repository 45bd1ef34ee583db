// Writes a fuzz input as a new file for the targets that hand the engine a path. A new file each
// time: ext4 writes back a file that is truncated and rewritten when it is closed, and that wait
// would cost more than most inputs. Written with the plain system calls: a stdio stream takes a
// buffer from the allocator for every file, and under AddressSanitizer that fresh block (its
// fill and its first-touch page faults) cost more than the write itself.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace fuzzfiles {

// False when the file could not be made or written whole.
inline bool WriteInputFile(const char* path, const uint8_t* data, size_t size)
{
    ::unlink(path);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += (size_t)n;
    }
    return ::close(fd) == 0 && done == size;
}

}   // namespace fuzzfiles
