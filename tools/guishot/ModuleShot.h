#pragma once
// guishot --module, --panels and --list-factories: module panels in their frames, built in
// guishot's process on the data folder's skin, with a recording host.
//
// --module TYPE builds the module's box (and an Output box it feeds when it carries audio) from
// a patch description, as patchtool builds one, shows it on a patch canvas and plays the events
// into it; the picture is the module's frame alone. Events address the panel's controls by
// command id (GuiScript.h). --dump-panel prints every control after the events.
#include <string>
#include <vector>

struct GuiShotOptions;
struct GuiShotResult;

struct ModuleShotOptions {
    std::string module;   // --module TYPE (empty: none)
    std::vector<std::string> patchLines;   // --patch-line, description lines after the module's
    std::vector<std::string> settings;   // --set PARAM=V, on the module's box
    std::vector<std::string> rightSettings;   // --set-right PARAM=V, the second value of a split one
    int expanded = -1;   // --expanded 0|1 (-1: the box's default)
    bool dumpPanel = false;
    bool panels = false;   // --panels [NAME,...]
    std::vector<std::string> panelNames;   // empty: every editor name
    bool listFactories = false;
    bool fallbackPanel = false;   // --fallback-panel: the module shows the fallback panel
    // mervane-host's --note, --cc, --input-signal, --rate and --tempo with their values, for
    // the block events (44100 Hz and 120 BPM unless given).
    std::vector<std::string> hostArguments;
};

// One argument of the module shots at argv[*i] (its value taken from argv[*i + 1], *i advanced):
// 1 taken, 0 not one of them, -1 wrong (error says why). The short forms of the control events
// (--click, --rclick, --drag, --wheel, --combo, --touch, --ticks, --blocks) become events in
// order.
int ParseModuleShotArgument(int argc, const char* const* argv, int* i, GuiShotOptions* options, std::string* error);

// Whether the options ask for one of the module shots.
bool WantsModuleShot(const GuiShotOptions& options);

// 0 done; 1 failed; 2 bad input (an unknown module type, control, class or item, a hidden
// control). result->error says why. The dump (--dump-panel, --list-factories) goes to
// result->dump.
int RunModuleShot(const GuiShotOptions& options, GuiShotResult* result);

extern const char* const kModuleShotUsage;
