/*
 * Runs descriptor and timer callbacks from a single poll-based loop for a limited time. Each turn
 * pumps, calls the due timers, then sleeps until a descriptor is ready, a timer falls due or the
 * time is up. Callbacks may change the registrations, so they are looked up again by user pointer
 * before each call.
 */
#include "RunLoop.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <chrono>

namespace hostcommon {

namespace {

int64_t NowMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}   // namespace

void RunLoop::noteCaller()
{
    if (std::this_thread::get_id() != m_owner) m_foreignCalls.fetch_add(1);
}

void RunLoop::addFd(int fd, std::function<void()> fn, void* user)
{
    noteCaller();
    m_fds.push_back({fd, std::move(fn), user});
}

void RunLoop::addTimer(uint32_t ms, std::function<void()> fn, void* user)
{
    noteCaller();
    // The period is at least 1 ms, as a period of 0 would be due on every turn and keep poll from
    // ever sleeping.
    m_timers.push_back({std::max<uint32_t>(ms, 1), NowMs() + ms, std::move(fn), user});
}

void RunLoop::remove(void* user)
{
    noteCaller();
    m_fds.erase(std::remove_if(m_fds.begin(), m_fds.end(), [&](const Fd& f) { return f.user == user; }), m_fds.end());
    m_timers.erase(std::remove_if(m_timers.begin(), m_timers.end(), [&](const Timer& t) { return t.user == user; }),
                   m_timers.end());
}

void RunLoop::reset()
{
    m_fds.clear();
    m_timers.clear();
    m_timerCalls = 0;
    m_longestCallMs = 0;
    m_foreignCalls.store(0);
}

void RunLoop::timed(const std::function<void()>& fn)
{
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    m_longestCallMs = std::max(m_longestCallMs, ms);
}

void RunLoop::run(double seconds, int extraFd, const std::function<void()>& pump)
{
    const int64_t end = NowMs() + int64_t(seconds * 1000.);
    for (;;) {
        if (pump) pump();
        const int64_t now = NowMs();
        // Timers that are due (a handler may remove registrations: walk a copy of the users).
        std::vector<void*> due;
        for (Timer& t : m_timers)
            if (now >= t.next) {
                // Counted from now, so missed periods are not made up: a 10 ms timer due at 100
                // but seen at 135 runs once and is next due at 145.
                t.next = now + t.ms;
                due.push_back(t.user);
            }
        for (void* user : due)
            for (Timer& t : m_timers)
                if (t.user == user) {
                    // Called through a copy, because the callback may remove its own entry and
                    // destroy the stored function while it runs. The break matters too: the vector
                    // may have changed under the loop.
                    auto fn = t.fn;
                    ++m_timerCalls;
                    timed(fn);
                    break;
                }
        if (NowMs() >= end) break;
        int64_t wait = end - NowMs();
        for (const Timer& t : m_timers) wait = std::min(wait, std::max<int64_t>(0, t.next - NowMs()));
        std::vector<pollfd> p;
        for (const Fd& f : m_fds) p.push_back({f.fd, POLLIN, 0});
        if (extraFd >= 0) p.push_back({extraFd, POLLIN, 0});
        poll(p.data(), nfds_t(p.size()), int(std::max<int64_t>(0, wait)));
        std::vector<void*> ready;
        // p was filled in the order of m_fds with extraFd last, so equal indices match.
        for (size_t i = 0; i < m_fds.size() && i < p.size(); ++i)
            if (p[i].revents & (POLLIN | POLLHUP | POLLERR)) ready.push_back(m_fds[i].user);
        for (void* user : ready)
            for (Fd& f : m_fds)
                if (f.user == user) {
                    auto fn = f.fn;
                    timed(fn);
                    break;
                }
    }
    if (pump) pump();
}

}   // namespace hostcommon
