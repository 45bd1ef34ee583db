#pragma once
// auhost's editor: reads the unit's Cocoa UI property (the bundle and its view factory
// export), asks the factory for a view in an X11 parent window, hands it the host's run loop,
// runs it, plays XTest input and takes a screenshot.
#include <functional>
#include <string>
#include <vector>

#include "AUHost.h"
#include "X11EditorHost.h"

namespace auhost {

struct EditorOptions {
    double runSeconds = 1.0;
    std::string screenshot;
    std::vector<std::string> xtest;
    int attachTimes = 1;
    int width = 1500, height = 750;   // the size the host asks for
    const char* display = nullptr;
    // Called once the (last) view is made, instead of the plain run: the caller drives the
    // unit and turns the run loop itself (run(seconds)).
    std::function<void(const std::function<void(double)>& run)> whileAttached;
};

struct EditorReport {
    std::string description;   // the factory's description
    int width = 0, height = 0;   // the view's size
    int registrations = 0, leftRegistrations = 0;
};

bool RunEditor(Module& module, Unit& unit, const EditorOptions& options, EditorReport& report, std::string& error);

}   // namespace auhost
