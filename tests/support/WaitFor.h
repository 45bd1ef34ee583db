#pragma once
// Waiting on another thread in a test: for the condition itself, with a bound generous enough
// for a loaded machine with two cores and a sanitizer, never for a fixed time.
#include <chrono>
#include <thread>

namespace testsupport {

// How long a test waits for another thread before it fails.
constexpr std::chrono::seconds kWaitBound{30};

// Asks cond() every `every` until it holds (true) or bound has passed (false, after one last
// look). cond may do work of its own (an idle tick), as it is called from the waiting thread.
template <class Cond>
bool WaitFor(Cond&& cond, std::chrono::milliseconds bound = kWaitBound,
             std::chrono::milliseconds every = std::chrono::milliseconds(1))
{
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (cond()) return true;
        if (std::chrono::steady_clock::now() >= end) return bool(cond());
        std::this_thread::sleep_for(every);
    }
}

// A short pause after the awaited condition, before checking that something has NOT happened:
// room for a faulty other thread to do what it must not. A slow scheduler can only make the
// check weaker, never fail a correct program.
inline void GraceForAFault()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}   // namespace testsupport
