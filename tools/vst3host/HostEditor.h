#pragma once
// vst3host's editor: asks the plug-in's controller for its "editor" view, attaches it to an
// X11 parent window through a plug frame that offers the Linux run loop, runs the loop, plays
// keys and XTest input, and takes a screenshot of the window.
#include <functional>
#include <string>
#include <vector>

#include "RateChange.h"
#include "Vst3Host.h"
#include "X11EditorHost.h"

namespace v3host {

// The run loop as whileAttached gets it.
struct AttachedLoop {
    std::function<void(double seconds)> run;   // turns the loop
    // Plays XTest events (as --xtest) into the window, turning the loop until they are played;
    // false with error when they cannot be.
    std::function<bool(const std::vector<std::string>& events, std::string& error)> play;
    // The attached view, for a caller that plays the host's calls on it itself (the host
    // removes it afterwards all the same; a second removal answers false).
    v3_plugin_view** view = nullptr;
};

struct EditorOptions {
    double runSeconds = 1.0;
    std::string screenshot;   // PNG of the parent window after the run
    std::vector<std::string> keys;   // X key symbol names handed to the view's onKeyDown
    std::vector<std::string> xtest;   // XTest events (X11EditorHost::startXTest)
    int attachTimes = 1;   // attach, run, remove; again
    const char* display = nullptr;
    // With a spec: while the (last) view is attached, the plug-in also renders it live on an
    // audio thread of its own (Plugin::startLive), stopped and joined before the view is removed.
    const RenderSpec* audio = nullptr;
    // Sample-rate changes made during that live render (RateChanger).
    std::vector<RateChange> rateChanges;
    // Called once the (last) view is attached, instead of the plain run: the caller drives the
    // plug-in and turns the run loop itself (AttachedLoop).
    std::function<void(const AttachedLoop& loop)> whileAttached;
};

struct EditorReport {
    int width = 0, height = 0;   // the view's size after attaching
    int resizeCalls = 0;   // resizeView calls the frame received
    int registrations = 0;   // run-loop registrations while attached
    int leftRegistrations = 0;   // registrations left after removed()
    std::vector<std::pair<std::string, bool>> keys;   // key name, consumed by the plug-in
    std::vector<std::string> forwardedKeys;   // keys the view passed on to the parent window
    int timerCalls = 0;   // timer calls of the run loop
    double longestCallMs = 0;   // the longest one handler or timer call held the loop
    RenderResult audio;   // what the live render did (process calls, frames)
};

// The VST 3 virtual key code of an X key symbol name (0 for a plain character).
int Vst3KeyCode(const std::string& name, char16_t* character);

bool RunEditor(Plugin& plugin, const EditorOptions& options, EditorReport& report, std::string& error);

}   // namespace v3host
