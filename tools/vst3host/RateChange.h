#pragma once
// vst3host --rate-change: the sample rate changed while the editor runs with --audio, the way
// a host does it when its audio device changes: the audio thread stopped and joined,
// setProcessing(false), setActive(false), setupProcessing with the new rate, setActive(true),
// setProcessing(true), and the audio thread started again, all on the editor's (main) thread.
#include <string>
#include <vector>

#include "Vst3Host.h"
#include "X11EditorHost.h"

namespace v3host {

struct RateChange {
    double hz = 0;   // the new sample rate
    double at = 0;   // seconds after the editor's run started
};

// "HZ@SECONDS" (48000@1.5). False with the reason otherwise.
bool ParseRateChange(const std::string& text, RateChange& out, std::string& why);

// Runs the editor's loop and makes the changes that fall due meanwhile. What the live render
// did before a change is kept here and put in front of the last render's result by finish().
class RateChanger {
public:
    RateChanger(Plugin& plugin, const RenderSpec* audio, std::vector<RateChange> changes);
    // Runs the loop for the given seconds; false (with the reason) when a change failed.
    bool run(hostcommon::X11EditorHost& host, double seconds, std::string& error);
    // The whole live render: the renders before the changes, then `last` (in place). The
    // channels hold the segments one after another, each at its own rate.
    void finish(RenderResult& last) const;

private:
    bool change(const RateChange& c, std::string& error);
    Plugin& m_plugin;
    RenderSpec m_spec;
    bool m_live = false;
    std::vector<RateChange> m_changes;
    size_t m_next = 0;
    double m_elapsed = 0;   // seconds of the loop run so far
    RenderResult m_before;
};

}   // namespace v3host
