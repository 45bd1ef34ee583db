#pragma once
// guishot as a library: opens the engine's editor headless through the shells' PluginEditor,
// on an engine loaded as a shell loads it, plays scripted events into it, records every call
// of the shell-callback block and of the host services, and writes the frame buffer as a PNG.
#include <cstdio>
#include <string>
#include <vector>

#include "GuiScript.h"
#include "ModuleShot.h"
#include "ShellKind.h"

struct GuiShotOptions {
    std::string engine;   // empty: the installed engine library
    std::string dataFolder;   // empty: the installed data folder
    std::string bank;   // empty: the shell's default bank
    int program = 0;
    std::string patch;   // patch file handed over as host state
    KShellKind shell = kShellVst3;
    std::vector<std::pair<std::string, std::string>> settings;
    std::vector<GuiCommand> commands;
    std::string png;   // empty: no picture
    std::string savePatch;   // empty: none; else the engine's host state after the events (a patch file)
    std::string settingsOut;   // empty: none; else a copy of the run's settings file after the events
    bool skinReport = false;   // report the skin the data folder's settings choose
    std::string sheet;   // empty: no sheet of the skin's resources
    bool calls = false;
    bool network = false;   // the real update check and bank download (against "UpdateServer")
    bool gallery = false;   // the control gallery instead of the editor
    std::string display;   // a test panel whose display shows this signal (empty: none)
    std::string displayMode = "time";   // time, freq, mod or phase
    bool controlPanel = false;   // the control panel alone on a program of a bank
    bool canvas = false;   // the patch canvas alone
    int wireType = -1;   // 0 Linear, 1 Curved, 2 Dangling; -1 the setting's
    std::string editor;   // a graphic editor alone (EditorShot.h; empty: none)
    int rate = 44100;   // the engine sample rate the editor sees
    ModuleShotOptions moduleShot;   // --module, --panels, --list-factories
    bool help = false;
};

// False with a reason (usage errors); --help sets options->help.
bool ParseGuiShotArguments(int argc, const char* const* argv, GuiShotOptions* options, std::string* error);

struct GuiShotResult {
    std::string error;
    std::string skinReport;   // with --skin-report
    bool skinComplete = false;   // every bitmap of the skin loaded without a message
    bool editorOpened = false;   // false when only the skin was looked at (no engine library)
    std::vector<std::string> log;   // App* calls and host-service calls, in order
    int width = 0, height = 0, scale = 256;
    std::vector<uint32_t> pixels;   // the frame buffer after the events, rows top down
    std::vector<std::string> dump;   // --dump-panel and --list-factories: lines to print
};

// 0 done, 1 failed, 2 bad input of a module shot (result->error says why).
int RunGuiShot(const GuiShotOptions& options, GuiShotResult* result);

extern const char* const kGuiShotUsage;
