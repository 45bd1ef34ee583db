/*
 * Changes the sample rate of a live render while the editor's loop runs. The changes are sorted by
 * time; run() splits the requested loop time at each one that falls due, stops the render, moves
 * the remaining notes and starts it again at the new rate. What each stopped render produced is
 * collected, and finish() puts it before the result of the last one.
 */
#include "RateChange.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace v3host {

bool ParseRateChange(const std::string& text, RateChange& out, std::string& why)
{
    const size_t at = text.find('@');
    char* end = nullptr;
    const std::string hz = text.substr(0, at), when = at == std::string::npos ? "" : text.substr(at + 1);
    out.hz = std::strtod(hz.c_str(), &end);
    const bool hzOk = !hz.empty() && end && *end == 0 && out.hz >= 8000 && out.hz <= 768000;
    out.at = std::strtod(when.c_str(), &end);
    const bool atOk = !when.empty() && end && *end == 0 && out.at >= 0 && out.at <= 3600;
    if (!hzOk || !atOk) {
        why = "--rate-change needs HZ@SECONDS (8000 ... 768000 Hz, 0 ... 3600 s): " + text;
        return false;
    }
    return true;
}

RateChanger::RateChanger(Plugin& plugin, const RenderSpec* audio, std::vector<RateChange> changes)
    : m_plugin(plugin), m_live(audio != nullptr), m_changes(std::move(changes))
{
    if (audio) m_spec = *audio;
    // Stable, so changes given for the same second happen in the order they were given.
    std::stable_sort(m_changes.begin(), m_changes.end(),
                     [](const RateChange& a, const RateChange& b) { return a.at < b.at; });
}

// A change due exactly at the end waits for the next call. With seconds = 2 and a change at 1.5,
// the loop runs 1.5 s, changes the rate and runs another 0.5 s.
bool RateChanger::run(hostcommon::X11EditorHost& host, double seconds, std::string& error)
{
    const double end = m_elapsed + seconds;
    while (m_live && m_next < m_changes.size() && m_changes[m_next].at < end) {
        // A change whose time has already passed gives a wait of 0 and is made at once.
        const double due = std::max(m_elapsed, m_changes[m_next].at);
        host.run(due - m_elapsed);
        m_elapsed = due;
        // m_next moves on before the outcome is known, so a failed change is not tried again.
        if (!change(m_changes[m_next++], error)) return false;
    }
    host.run(end - m_elapsed);
    m_elapsed = end;
    return true;
}

bool RateChanger::change(const RateChange& c, std::string& error)
{
    // With no live render running the change counts as done and nothing is touched.
    if (!m_plugin.live()) return true;
    const auto t0 = std::chrono::steady_clock::now();
    RenderResult part;
    // Stops the audio thread, then setProcessing(false) and setActive(false).
    if (!m_plugin.stopLive(part, error)) {
        error = "live render before the rate change: " + error;
        return false;
    }
    m_before.processCalls += part.processCalls;
    m_before.frames += part.frames;
    m_before.unwrittenSamples += part.unwrittenSamples;
    if (m_before.channels.size() < part.channels.size()) m_before.channels.resize(part.channels.size());
    for (size_t i = 0; i < part.channels.size(); ++i)
        m_before.channels[i].insert(m_before.channels[i].end(), part.channels[i].begin(), part.channels[i].end());
    // The notes go on where they were: those not yet started, moved to the new start.
    const double passed = double(part.frames) / m_spec.sampleRate;
    std::vector<Note> notes;
    for (Note n : m_spec.notes)
        if (n.on >= passed) {
            n.on -= passed;
            n.off -= passed;
            notes.push_back(n);
        }
    m_spec.notes = notes;
    const double from = m_spec.sampleRate;
    m_spec.sampleRate = c.hz;
    // setupProcessing at the new rate, setActive(true), setProcessing(true), the audio thread.
    if (!m_plugin.startLive(m_spec, error)) {
        error = "live render after the rate change: " + error;
        return false;
    }
    std::printf("rate:     %.0f Hz -> %.0f Hz at %.2f s (audio stopped, restarted after %.0f ms)\n", from, c.hz,
                m_elapsed, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    return true;
}

// Adds to last and leaves m_before as it is, so it must be called once per result; a second call
// would put the earlier segments in front again.
void RateChanger::finish(RenderResult& last) const
{
    last.processCalls += m_before.processCalls;
    last.frames += m_before.frames;
    last.unwrittenSamples += m_before.unwrittenSamples;
    if (last.channels.size() < m_before.channels.size()) last.channels.resize(m_before.channels.size());
    for (size_t i = 0; i < m_before.channels.size(); ++i)
        last.channels[i].insert(last.channels[i].begin(), m_before.channels[i].begin(), m_before.channels[i].end());
}

}   // namespace v3host
