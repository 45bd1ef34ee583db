// guishot --editor envelope[:T] | step | pattern | scale: the envelope editor alone in a test
// frame, below the status line of its display, in the installed skin (or --data's).
#include "EnvelopeShot.h"

#include <cstring>
#include <memory>

#include "Containers.h"
#include "HostTiming.h"
#include "PluginEditor.h"
#include "ShellPaths.h"
#include "ShotSession.h"
#include "Tables.h"
#include "gui/Bitmap.h"
#include "gui/Controls.h"
#include "gui/Display.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"
#include "gui/editors/EnvelopeControl.h"
#include "modules/modulators/BreakpointEnvelope.h"
#include "modules/modulators/Step.h"

const char* const kEnvelopeShotUsage =
    "  --editor envelope[:T]|step|pattern|scale\n"
    "                       the envelope editor alone in a test frame: \"Envelope\"'s default\n"
    "                       curve (in curve type T 0..3 when given) with its loop markers; a\n"
    "                       16-step \"Step\" pattern with glide and two lit steps; preset 1 as a\n"
    "                       24-step note pattern with its note names; the scale keyboard with\n"
    "                       two lit keys. The play marker stands at 0.4 of the time axis\n";

bool IsEnvelopeEditorSpec(const std::string& text)
{
    if (text == "envelope" || text == "step" || text == "pattern" || text == "scale") return true;
    return text.size() == 10 && text.compare(0, 9, "envelope:") == 0 && text[9] >= '0' && text[9] <= '3';
}

namespace {

int LogBox(const char*, const char* text, const char**, int)
{
    ShotLog("MsgBox: %s", text);
    return 1000;
}

class StatusDisplay : public CDisplay {
public:
    StatusDisplay(int x, int y, CWindowPanel* owner) : CDisplay(x, y, false, 0, kDisplayId, owner) {}
    void SetText(const char* text) override
    {
        ShotLog("status %s", text ? text : "");
        CDisplay::SetText(text);
    }
};

class Panel : public CWindowPanel {
public:
    void OnPaint() override
    {
        CPixelBlock* b = TargetBlockOf(this);
        if (!b) return;
        if (CBitmapPicture* bg = SkinBitmapIfLoaded("Component.Background"))
            bg->DrawFrame(0, 0, m_rcClient.right, m_rcClient.bottom, *b, 4, 0);
        else
            b->FillRect(0, 0, m_rcClient.right, m_rcClient.bottom, 0xD8D8D8);
    }
    int OnCallback(int id, int) override
    {
        ShotLog("notify %d", id);
        return 0;
    }
};

class Window : public CWindowPanel {
public:
    void OnPaint() override
    {
        CPixelBlock* b = TargetBlockOf(this);
        if (!b) return;
        if (CBitmapPicture* bg = SkinBitmapIfLoaded("Global.Background"))
            bg->DrawTiled(m_rcClient.right, m_rcClient.bottom, *b, 0);
        else
            b->FillRect(0, 0, m_rcClient.right, m_rcClient.bottom, 0xE0E0E0);
    }
};

// The container and the editor's fields for the picture.
void Prepare(const std::string& spec, CEnvelopeControl* env, CEnvelopeContainer* data)
{
    if (spec.compare(0, 8, "envelope") == 0) {
        std::unique_ptr<CEnvelope2> module(new CEnvelope2);
        std::memcpy(data, &module->m_Container, sizeof *data);
        if (spec.size() == 10) data->m_iFlag = spec[9] - '0';
        // The sustain loop of the default curve runs from point 1 to point 2.
        data->m_iMarker1 = 1;
        data->m_iMarker2 = 2;
        env->m_iKind = CEnvelopeControl::kEnvelope;
        env->m_iCurveType = data->m_iFlag;
        env->m_bShowMarkers = true;
        env->m_fDuration = 937.5f;   // "Duration" 0.25 at 44.1 kHz
        return;
    }
    if (spec == "step") {
        CStep::InitPattern(*data);
        static const float kLevels[16] = {1.0f, 0.35f, 0.7f, 0.2f, 0.9f,  0.9f,  0.45f, 0.0f,
                                          0.8f, 0.3f,  0.6f, 1.0f, 0.15f, 0.55f, 0.75f, 0.4f};
        for (int i = 0; i < 16; i++) {
            data->m_Points[i][0] = float(i) / 64.0f;
            data->m_Points[i][1] = kLevels[i];
            data->m_Points[i][2] = i % 4 == 3 ? 0.2f : 1.5f;   // slope of the glide
            data->m_Points[i][3] = i % 2 ? 0.3f : 0.6f;   // step time
        }
        data->m_Points[16][0] = 16.0f / 64.0f;
        data->m_fGrid = -1.0f;
        env->m_iKind = CEnvelopeControl::kSteps;
        env->m_iSteps = 16;
        env->m_bGlide = true;
        env->m_fStepGate = 0.0f;
        env->m_fCurveAmount = 0.5f;
        env->m_iStepHighlight[5] = 255;
        env->m_iStepHighlight[6] = 120;
        return;
    }
    if (spec == "pattern") {
        data->m_iScaleMask = g_uScaleMasks[0];   // chromatic
        data->UpdateScaleTable();
        data->SetPresetPattern(1, false, 37, false);
        // A few steps moved to other notes, one switched off, so that the names differ.
        static const int kMoves[][2] = {{2, 4}, {5, 7}, {9, -3}, {13, 12}, {18, 2}, {21, 5}};
        for (const auto& m : kMoves) data->m_Points[m[0]][1] += float(m[1]) / 37.0f;
        data->m_Points[11][2] = -data->m_Points[11][2];
        env->m_iKind = CEnvelopeControl::kNotes;
        env->m_iSteps = 24;
        env->m_iNoteLevels = 37;
        env->m_iBaseNote = 48;
        env->m_iTop = LayoutUnit(15);
        env->m_iStepHighlight[8] = 200;
        return;
    }
    // scale: C major with C and G lit.
    data->m_iScaleMask = g_uScaleMasks[1];
    data->UpdateScaleTable();
    env->m_iKind = CEnvelopeControl::kNotes;
    env->m_iScaleMode = 1;
    env->m_iKeyHighlight[0] = 400;
    env->m_iKeyHighlight[7] = 250;
}

}   // namespace

int RunEnvelopeShot(const GuiShotOptions& o, GuiShotResult* r)
{
    if (!IsEnvelopeEditorSpec(o.editor)) {
        r->error = "--editor takes envelope, envelope:0 .. envelope:3, step, pattern or scale";
        return 1;
    }
    char folder[kShellPathSize];
    if (!ShotDataFolder(o, r, folder, sizeof folder)) return 1;
    ShotLogScope logScope(r, &LogBox);
    if (!LoadShotSkin(folder, r)) return 1;
    g_LookupTables.Build();
    const int savedRate = g_iSampleRate;
    g_iSampleRate = o.rate;
    ShotLog("skin %s, cell size %d, trail %d %d %d %d", g_pResource->m_szSkinName, SkinMetrics::CellSize,
            SkinMetrics::TrailMarker[0], SkinMetrics::TrailMarker[1], SkinMetrics::TrailMarker[2],
            SkinMetrics::TrailMarker[3]);

    CPixelBlock* scratch = g_pResource->ScratchBlock(1);
    const int editorW = scratch && scratch->m_iWidth > 0 ? scratch->m_iWidth : 30 * SkinMetrics::CellSize;
    const int editorH = scratch && scratch->m_iHeight > 0 ? scratch->m_iHeight : 6 * SkinMetrics::CellSize;
    const int m = SkinMetrics::CellSize / 2;

    KGUI root;
    Window* window = new Window;
    Panel* panel = new Panel;
    StatusDisplay* display = nullptr;
    {
        Panel probe;
        probe.Create("probe", "", 0, CRect{0, 0, 10, 10}, nullptr, 0);
        StatusDisplay measure(0, 0, &probe);
        const int displayH = measure.m_rcClient.Height(), displayW = measure.m_rcClient.Width();
        const int panelW = (editorW > displayW ? editorW : displayW) + 2 * m;
        const int panelH = displayH + editorH + 3 * m;
        const int width = panelW + 20, height = panelH + 20;
        root.Init(width, height, 256, false, nullptr, "editor");
        window->Create("window", "", 0, CRect{0, 0, width, height}, &root, 0);
        panel->Create("panel", "", 0, CRect{10, 10, 10 + panelW, 10 + panelH}, window, 0);
        display = new StatusDisplay(m, m, panel);
        display->SetSignalData(nullptr);
        for (CSwitchControl* b : display->m_pModeSwitches)
            if (b) b->m_bVisible = false;
        if (display->m_pExpand) display->m_pExpand->m_bVisible = false;
    }
    const int editorY = display->m_rcClient.Height() + 2 * m;

    std::unique_ptr<CEnvelopeContainer> data(new CEnvelopeContainer);
    data->m_fGrid = -1.0f;
    CEnvelopeControl* env = new CEnvelopeControl(m, editorY, editorW, editorH, 6010, panel);
    env->m_pStatusWindow = display;
    env->m_pContainer = data.get();
    Prepare(o.editor, env, data.get());
    env->SetPlayPosition(0.4f * env->TimeScale(), 0.0f);
    {
        const CPoint at = env->RootOffset();
        ShotLog("editor %d %d %d %d", at.x, at.y, editorW, editorH);
    }
    for (const GuiCommand& c : o.commands)
        if (c.kind != GuiCommand::kIdle) ShotLog("(event ignored by the envelope editor picture)");

    PaintWindowTree(&root, CRect{0, 0, root.m_iWidth, root.m_iHeight});
    ShotLog("points %d, loop %d..%d, play x %d", data->m_iCount, data->m_iMarker1, data->m_iMarker2,
            env->m_iDragStateA);
    if (env->m_iKind == CEnvelopeControl::kNotes && !env->m_iScaleMode)
        for (int i = 0; i < env->Steps(); i++) {
            int note = 0;
            const char* name = env->StepNoteName(i, &note);
            ShotLog("step %d %s", i, name ? name : "-");
        }
    TakeShotPicture(root, root.m_iWidth, root.m_iHeight, r);
    delete env;
    delete display;
    delete panel;
    delete window;
    root.Destroy();
    g_pResource->FreeBitmaps();
    g_iSampleRate = savedRate;
    return 0;
}
