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
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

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

// A new folder made from pattern (ending in XXXXXX), removed with all it holds when the process
// ends (links go, not what they point at); "" when it could not be made.
inline std::string NewTempFolder(const char* pattern)
{
    // Never freed: the removal at exit still reads it.
    static std::vector<std::string>* const made = new std::vector<std::string>;
    std::string path = pattern;
    if (!mkdtemp(&path[0])) return std::string();
    if (made->empty())
        std::atexit([] {
            for (const std::string& folder : *made) {
                std::error_code ec;
                std::filesystem::remove_all(folder, ec);
            }
        });
    made->push_back(path);
    return path;
}

}   // namespace fuzzfiles
