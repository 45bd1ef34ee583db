#pragma once
// Reads a FIFO on a thread of its own while a program writes into it; Finish, called after the
// program has ended, returns what arrived.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

struct FifoReader {
    explicit FifoReader(const std::string& path)
        : fd(open(path.c_str(), O_RDONLY | O_NONBLOCK)), thread([this] { Run(); })
    {
    }
    void Run()
    {
        char buf[65536];
        for (int idle = 0; fd >= 0 && idle < 10000;) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                bytes.append(buf, size_t(n));
                continue;
            }
            if (n < 0 && errno != EAGAIN) break;
            if (n == 0 && ended.load()) break;   // no writer left and nothing more to read
            if (ended.load()) ++idle;
            usleep(1000);
        }
    }
    std::string Finish()
    {
        ended = true;
        thread.join();
        if (fd >= 0) close(fd);
        return bytes;
    }
    int fd;
    std::atomic<bool> ended{false};
    std::string bytes;
    std::thread thread;
};
