#pragma once
// The test hosts' run loop on their UI thread, as hosts on Linux offer plug-ins one: descriptor
// handlers and timers turned by poll(). One loop serves what a plug-in registers for its whole
// life (through the host context) and what its editor view registers (through the plug frame).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace hostcommon {

class RunLoop {
public:
    // A handler or timer is identified by its user pointer.
    void addFd(int fd, std::function<void()> fn, void* user);
    void addTimer(uint32_t ms, std::function<void()> fn, void* user);
    void remove(void* user);
    // Forgets every registration and count (the loop starts over).
    void reset();
    size_t registrations() const { return m_fds.size() + m_timers.size(); }
    // Turns the loop for the given time: due timers, then readable descriptors (and `extraFd`
    // when not -1, for which `pump` runs every turn).
    void run(double seconds, int extraFd = -1, const std::function<void()>& pump = {});

    // Timer calls the loop made, and the longest time one handler or timer call held it (ms).
    int timerCalls() const { return m_timerCalls; }
    double longestCallMs() const { return m_longestCallMs; }
    // Registrations and removals asked for on another thread than the one that made the loop
    // (the host's UI thread): a plug-in must never make them (they are carried out all the same).
    int foreignCalls() const { return m_foreignCalls.load(); }

private:
    struct Fd {
        int fd;
        std::function<void()> fn;
        void* user;
    };
    struct Timer {
        uint32_t ms;
        int64_t next;
        std::function<void()> fn;
        void* user;
    };
    void timed(const std::function<void()>& fn);
    void noteCaller();
    std::vector<Fd> m_fds;
    std::vector<Timer> m_timers;
    std::thread::id m_owner = std::this_thread::get_id();
    std::atomic<int> m_foreignCalls{0};
    int m_timerCalls = 0;
    double m_longestCallMs = 0;
};

}   // namespace hostcommon
