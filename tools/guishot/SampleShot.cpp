// guishot --editor sample[:stereo][:float] | samplemap: the sample editor alone in a test frame.
#include "SampleShot.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "HostTiming.h"
#include "PluginEditor.h"
#include "SampleInfo.h"
#include "ShellPaths.h"
#include "ShotBackdrops.h"
#include "ShotSession.h"
#include "gui/Bitmap.h"
#include "gui/Controls.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"
#include "gui/editors/SampleControl.h"

const char* const kSampleShotUsage =
    "  --editor sample[:stereo][:float]|samplemap\n"
    "                       the sample editor alone in a test frame: a 1 s saw at 44.1 kHz\n"
    "                       (16-bit or float) looped over its second half, with a region marker\n"
    "                       pair and the play cursor at 0.6 s; or the key map of three samples\n"
    "                       with two lit notes. --calls prints each notify, then the selection,\n"
    "                       loop, root key, key and velocity range and the view\n";

// Whole strings are compared, so the order of the suffixes counts: "sample:stereo:float" passes
// and "sample:float:stereo" does not. RunSampleShot relies on this and afterwards only searches
// for the suffixes.
bool IsSampleEditorSpec(const std::string& text)
{
    return text == "sample" || text == "sample:stereo" || text == "sample:float" || text == "sample:stereo:float" ||
           text == "samplemap";
}

namespace {

constexpr uint32_t kRate = 44100;


using Panel = ShotEditorPanel;

using Window = ShotWindowBackdrop;

// A saw of `frames` frames at 110 Hz, the second channel a fifth above at half the level.
void FillSaw(CSampleInfo* r, uint32_t frames, unsigned channels, bool floats, const char* name)
{
    // The format fields and the buffer size must agree, since the loop below writes frames *
    // channels values without a further check. One second of stereo float takes 44100 * 2 * 4 =
    // 352800 bytes.
    r->m_nSampleRate = kRate;
    r->m_nChannels = channels;
    r->m_nBits = floats ? 32 : 16;
    r->m_nFrames = frames;
    r->m_pData->Alloc(unsigned(size_t(frames) * channels * (floats ? 4 : 2)));
    for (uint32_t f = 0; f < frames; f++)
        for (unsigned c = 0; c < channels; c++) {
            // The period is in frames and not whole: 44100 / 110 is about 400.9, and 44100 / 165
            // about 267.3 for the second channel.
            const double period = c == 0 ? double(kRate) / 110.0 : double(kRate) / 165.0;
            double phase = double(f) / period;
            // The phase is never negative, so dropping the whole part leaves a value from 0 up to
            // 1, which the next step maps to -1 up to 1 before the level is applied.
            phase -= double(int64_t(phase));
            const float v = float((2.0 * phase - 1.0) * (c == 0 ? 0.8 : 0.4));
            if (floats)
                reinterpret_cast<float*>(r->m_pData->m_pData)[size_t(f) * channels + c] = v;
            else
                reinterpret_cast<int16_t*>(r->m_pData->m_pData)[size_t(f) * channels + c] = int16_t(v * 32767.0f);
        }
    std::snprintf(r->m_szName, sizeof r->m_szName, "%s", name);
    // A wide key range to start with; the key map narrows it after this call, so setting ranges
    // before FillSaw would lose them.
    r->m_nKeyLow = 0;
    r->m_nKeyHigh = 119;
}

}   // namespace

// Builds root, window, panel and editor by hand, gives the editor generated samples, plays the
// scripted events, then paints, logs the final state and copies the picture. An unknown spec, no
// data folder or no skin ends it with 1 and r->error set, before a window is made.
int RunSampleShot(const GuiShotOptions& o, GuiShotResult* r)
{
    if (!IsSampleEditorSpec(o.editor)) {
        r->error = "--editor takes sample, sample:stereo, sample:float, sample:stereo:float or samplemap";
        return 1;
    }
    char folder[kShellPathSize];
    if (!ShotDataFolder(o, r, folder, sizeof folder)) return 1;
    // Opened before the skin is loaded, so that message boxes raised while loading go to the log
    // too.
    ShotLogScope logScope(r, &ShotLogBox);
    if (!LoadShotSkin(folder, r)) return 1;
    const int cell = SkinMetrics::CellSize;
    ShotLog("skin %s, cell size %d, antialias %d, trail %d %d %d %d", g_pResource->m_szSkinName, cell,
            g_pResource->m_iAntialias, SkinMetrics::TrailMarker[0], SkinMetrics::TrailMarker[1],
            SkinMetrics::TrailMarker[2], SkinMetrics::TrailMarker[3]);

    // The editor is at most as large as scratch block 1; a missing or empty block sets no limit.
    // With a cell of 24 and no limit the editor is 720 x 168, the margin m is 12, the panel 744 x
    // 192 and the window 764 x 212.
    CPixelBlock* scratch = g_pResource->ScratchBlock(1);
    int editorW = 30 * cell, editorH = 7 * cell;
    if (scratch && scratch->m_iWidth > 0 && scratch->m_iWidth < editorW) editorW = scratch->m_iWidth;
    if (scratch && scratch->m_iHeight > 0 && scratch->m_iHeight < editorH) editorH = scratch->m_iHeight;
    const int m = cell / 2;
    const int panelW = editorW + 2 * m, panelH = editorH + 2 * m;
    const int width = panelW + 20, height = panelH + 20;
    KGUI root;
    root.Init(width, height, 256, false, nullptr, "editor");
    std::unique_ptr<Window> window(new Window);
    std::unique_ptr<Panel> panel(new Panel);
    window->Create("window", "", 0, CRect{0, 0, width, height}, &root, 0);
    panel->Create("panel", "", 0, CRect{10, 10, 10 + panelW, 10 + panelH}, window.get(), 0);
    std::unique_ptr<CSampleControl> editor(new CSampleControl(m, m, editorW, editorH, 9601, panel.get()));
    // Notifications go to the panel, which logs them. The panel needs the editor pointer to tell a
    // release from other notifications.
    editor->m_pOwner = nullptr;
    editor->m_pCallbackTarget = panel.get();
    panel->editor = editor.get();

    std::unique_ptr<CSampleInfo> shown(new CSampleInfo), low(new CSampleInfo), high(new CSampleInfo);
    if (o.editor == "samplemap") {
        FillSaw(shown.get(), kRate / 10, 1, false, "/Samples/Strings/Cello C2.wav");
        FillSaw(low.get(), kRate / 10, 1, false, "/Samples/Strings/Bass E1.wav");
        FillSaw(high.get(), kRate / 10, 1, false, "/Samples/Strings/Violin G4.wav");
        // The three key ranges meet without a gap: low has 12 to 30, shown 31 to 54 and high 55 to
        // 84. The velocity ranges differ as well, so the areas have different heights.
        shown->m_nRootKey = 36;
        shown->m_nKeyLow = 31;
        shown->m_nKeyHigh = 54;
        shown->m_nVelLow = 20;
        shown->m_nVelHigh = 127;
        low->m_nKeyLow = 12;
        low->m_nKeyHigh = 30;
        low->m_nVelLow = 0;
        low->m_nVelHigh = 100;
        high->m_nKeyLow = 55;
        high->m_nKeyHigh = 84;
        high->m_nVelLow = 40;
        high->m_nVelHigh = 110;
        editor->SetSample(shown.get(), shown->m_nFrames, 1);
        // One note for each of the other two samples: 24 lies in low's range and 67 in high's. The
        // arrays are parallel, notes[i] belonging to samples[i].
        const int notes[2] = {24, 67};
        CSampleInfo* const samples[2] = {low.get(), high.get()};
        editor->SetMarkers(2, notes, samples);
        editor->SetView(CSampleControl::kKeyMapView);
    } else {
        const bool stereo = o.editor.find(":stereo") != std::string::npos;
        const bool floats = o.editor.find(":float") != std::string::npos;
        FillSaw(shown.get(), kRate, stereo ? 2 : 1, floats, "/Samples/Saw 110.wav");
        shown->m_bLoop = 1;
        // Loop points are frame numbers with the end inside the sample: 22050 to 44099 of 44100
        // frames.
        shown->m_nLoopStart = kRate / 2;
        shown->m_nLoopEnd = kRate - 1;
        editor->SetSample(shown.get(), kRate, stereo ? 2 : 1);
        editor->m_bRegion = true;
        // Region markers at 0.1 s and 0.4 s, frames 4410 and 17640. The cursor below stands at
        // frame 26460, past the region and inside the loop.
        editor->m_iRegion[0] = int(kRate / 10);
        editor->m_iRegion[1] = int(kRate * 4 / 10);
        editor->SetPlayPosition(int(kRate * 6 / 10));
    }
    {
        const CPoint at = editor->RootOffset();
        ShotLog("editor %d %d %d %d", at.x, at.y, editorW, editorH);
    }

    // Moves the GUI clock on 50 ms per mouse event, so a scripted run has the same timing each
    // time, whatever the machine's speed. Event y counts from the top while the shell's counts
    // from the bottom: in a window 212 high, y 30 is sent as 182.
    auto mouse = [&](uint32_t code, int x, int y, uint32_t flags) {
        g_lGuiClockMs += 50;
        root.OnShellMouse(code, flags, CPoint{x, height - y});
    };
    for (const GuiCommand& c : o.commands) {
        if (PlayPointerGesture(c, mouse, [&](int word) { root.m_iModifiers = word; })) continue;
        if (c.kind == GuiCommand::kWheel) {
            // DeliverWheel is given no position, so the pointer is moved to the spot first. The
            // modifiers are set only around the wheel itself and cleared after it. An amount of -2
            // is delivered as -240.
            mouse(kMouseMMOV, c.x, c.y, 0);
            root.m_iModifiers = c.modifiers;
            root.DeliverWheel(0, c.amount * 120);
            root.m_iModifiers = 0;
            continue;
        }
        if (c.kind == GuiCommand::kIdle) continue;
        ShotLog("(event ignored by the sample editor picture)");
    }
    // The picture shows the editor as it stands, not under the last hover.
    root.m_pHover = nullptr;

    PaintWindowTree(&root, CRect{0, 0, root.m_iWidth, root.m_iHeight});
    // Logged after the events, so these lines give the state they left behind, not the one set up
    // above.
    ShotLog("selection %d %d", editor->m_iSelStart, editor->m_iSelEnd);
    ShotLog("loop %u %u", shown->m_nLoopStart, shown->m_nLoopEnd);
    ShotLog("root %d", int(shown->m_nRootKey));
    ShotLog("keys %d-%d", int(shown->m_nKeyLow), int(shown->m_nKeyHigh));
    ShotLog("vel %d-%d", int(shown->m_nVelLow), int(shown->m_nVelHigh));
    ShotLog("view %d zoom %g", editor->m_iViewStart, double(editor->m_fZoom));
    TakeShotPicture(root, root.m_iWidth, root.m_iHeight, r);
    // Children go before their parents, and all of them before the root is destroyed. Resetting
    // the editor here also takes it down while the samples it was given still exist, as those are
    // freed only on return.
    editor.reset();
    panel.reset();
    window.reset();
    root.Destroy();
    g_pResource->FreeBitmaps();
    return 0;
}
