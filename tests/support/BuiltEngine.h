#pragma once
// An engine made in this process on the build's banks and skins, as the tests that drive the
// engine and its editor from a host's threads use it: a data folder of its own whose "Patches"
// and "Skins" link to the built ones (with empty "Presets" and "Waveforms"), quiet host
// services, a program of a built bank loaded, and the editor opened as the shells open it (the
// window, then the patch window in it). Needs MERVANE_BINARY_DIR, the build tree.
#include <initializer_list>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "KSynth.h"
#include "QuietHost.h"
#include "TestSupport.h"

namespace testsupport {

// The build tree's data folder (banks under "Patches", skins under "Skins").
inline std::string BuiltDataDir()
{
    return std::string(MERVANE_BINARY_DIR) + "/data";
}

// True when every one of `paths` (relative to the built data folder) is there.
inline bool HaveBuiltData(std::initializer_list<const char*> paths)
{
    struct stat st;
    const std::string built = BuiltDataDir();
    for (const char* path : paths)
        if (stat((built + "/" + path).c_str(), &st) != 0) return false;
    return true;
}

// The engine on program `program` of the built bank `bank`; the links that cannot be made are
// test failures. The editor, when open, is closed before the engine is destroyed.
struct BuiltEngine {
    TempDir data;
    QuietHost host;
    KSynth* synth = nullptr;
    int parent = 0;
    bool editorOpen = false;

    BuiltEngine(const char* bank, int program)
    {
        const std::string built = BuiltDataDir();
        for (const char* name : {"Patches", "Skins"})
            EXPECT_EQ(symlink((built + "/" + name).c_str(), data.file(name).c_str()), 0);
        mkdir(data.file("Presets").c_str(), 0755);
        mkdir(data.file("Waveforms").c_str(), 0755);
        synth = static_cast<KSynth*>(KSynthCreate(&host, data.path().c_str()));
        host.synth.store(synth);
        synth->LoadPatchDir(0, bank);
        synth->LoadProgram(0, program);
    }
    ~BuiltEngine()
    {
        if (editorOpen) synth->CloseEditor();
        KSynthDestroy(synth);
    }
    BuiltEngine(const BuiltEngine&) = delete;
    BuiltEngine& operator=(const BuiltEngine&) = delete;

    void OpenEditor()
    {
        synth->OpenEditor(&parent, 0, 0, 1500, 750);
        synth->OpenEditor(&parent, kEditorKindStart, 0, 1500, 750);
        editorOpen = true;
    }
    void CloseEditor()
    {
        synth->CloseEditor();
        editorOpen = false;
    }
};

}   // namespace testsupport
