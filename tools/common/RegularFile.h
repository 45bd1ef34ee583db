#pragma once
// Reading a named input whole, as the tools do with patch descriptions, scripts and patches:
// only a regular file (a link to one is followed) of at most `limit` bytes. The file is opened
// without waiting, so a FIFO nobody writes or a device is refused at once instead of blocking
// or being read without end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

inline bool ReadRegularFile(const std::string& path, size_t limit, std::string* bytes, std::string* error)
{
    bytes->clear();
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": cannot be read";
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *error = path + ": not a regular file";
        return false;
    }
    if (uint64_t(st.st_size) > limit) {
        close(fd);
        *error = path + ": larger than " + std::to_string(limit >> 20) + " MiB";
        return false;
    }
    bytes->resize(size_t(st.st_size));
    size_t got = 0;
    while (got < bytes->size()) {
        const ssize_t n = read(fd, &(*bytes)[got], bytes->size() - got);
        if (n <= 0) break;
        got += size_t(n);
    }
    close(fd);
    bytes->resize(got);   // a file that shrank while it was read gives what was there
    return true;
}
