// guishot --editor envelope[:T] | step | pattern | scale: the envelope editor alone in a test
// frame, below the status line of its display, in the installed skin (or --data's).
#include "EnvelopeShot.h"

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Containers.h"
#include "HostTiming.h"
#include "PluginEditor.h"
#include "ShellPaths.h"
#include "ShotBackdrops.h"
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
    "                       two lit keys. The play marker stands at 0.4 of the time axis.\n"
    "                       Events act on the editor (menu ID answers its next menu; a left\n"
    "                       drag with command holds Shift from its first move on); --calls\n"
    "                       prints \"notify ID [release]\", \"status TEXT\", the menus shown, and\n"
    "                       at the end \"point I T V C D\", \"markers A B\", \"mask M\", \"offset X Y\",\n"
    "                       \"zoom X Y\"\n";

// Accepts the whole text only: "envelope:2" has exactly 10 characters, while "envelope:12" and
// "envelope:" fail. PrepareEnvelopeShot relies on this check when it tells the two envelope forms
// apart by length.
bool IsEnvelopeEditorSpec(const std::string& text)
{
    if (text == "envelope" || text == "step" || text == "pattern" || text == "scale") return true;
    return text.size() == 10 && text.compare(0, 9, "envelope:") == 0 && text[9] >= '0' && text[9] <= '3';
}

namespace {


class StatusDisplay : public CDisplay {
public:
    StatusDisplay(int x, int y, CWindowPanel* owner) : CDisplay(x, y, false, 0, kDisplayId, owner) {}
    void SetText(const char* text) override
    {
        // Null is logged as an empty text and handed on as null.
        ShotLog("status %s", text ? text : "");
        CDisplay::SetText(text);
    }
};

using Panel = ShotEditorPanel;

using Window = ShotWindowBackdrop;

// The menus the editor shows, recorded through the root's menu callbacks: each one shown is
// logged with its items (checked ones marked) and answered from the script's menu answers.
struct ShotMenu {
    // An item with a submenu carries the id -1, and the text "-" stands for a separator. The text
    // is copied, so the editor's own buffer need not last.
    struct Item {
        std::string text;
        int id;
        ShotMenu* submenu;
        bool checked;
    };
    std::vector<Item> items;
};
// Owns the menus of a run. The editor holds the bare addresses as handles; they stay valid when
// the vector grows, because only the owning pointers move. Destroying a menu just empties it, so
// an old handle is still found until the run clears the list.
std::vector<std::unique_ptr<ShotMenu>> g_menus;

// The editor's drag clock follows the script's clock, so that curve drags repeat exactly.
double ScriptSeconds()
{
    return double(g_lGuiClockMs) / 1000.0;
}
// Answers wait here in script order and each shown menu takes one from the front, so a script has
// to give the answer before the click that opens the menu.
std::deque<GuiCommand> g_menuAnswers;

// The handle is only compared, never followed, so null or an address that is not in the list
// simply gives null.
ShotMenu* FindMenu(void* menu)
{
    for (auto& m : g_menus)
        if (m.get() == menu) return m.get();
    return nullptr;
}

void LogMenu(const ShotMenu* m, int depth)
{
    // Depths 0 to 4 are printed, which also ends the recursion should a menu contain itself. Each
    // level is indented by two more spaces.
    if (!m || depth > 4) return;
    const std::string indent(size_t(2 * depth + 2), ' ');
    for (const auto& it : m->items) {
        if (it.submenu) {
            ShotLog("%s\"%s\" >", indent.c_str(), it.text.c_str());
            LogMenu(it.submenu, depth + 1);
        } else if (it.text == "-") {
            ShotLog("%s-", indent.c_str());
        } else {
            ShotLog("%s%d \"%s\"%s", indent.c_str(), it.id, it.text.c_str(), it.checked ? " [checked]" : "");
        }
    }
}

// The id reached by a path of item texts ("Scale/Ionian"), -1 when none.
int FindByPath(const ShotMenu* m, const std::string& path, int depth = 0)
{
    if (!m || depth > 4) return -1;
    // "Scale/Ionian" gives the head "Scale" here, and the call one level down gets "Ionian".
    // Without a slash, substr takes the whole text as the head.
    const size_t slash = path.find('/');
    const std::string head = path.substr(0, slash);
    for (const auto& it : m->items) {
        if (it.text != head) continue;
        // The last word has to name a plain item; if it names a submenu the result is -1. Of
        // several matching items the first decides, except that a plain item is passed over while
        // more of the path remains.
        if (slash == std::string::npos) return it.submenu ? -1 : it.id;
        if (it.submenu) return FindByPath(it.submenu, path.substr(slash + 1), depth + 1);
    }
    return -1;
}

// The callbacks capture nothing and share their state through g_menus and g_menuAnswers, so both
// must be cleared between runs.
void InstallMenus(KGUI& root)
{
    root.AppCreateMenu = []() -> void* {
        g_menus.emplace_back(new ShotMenu);
        return g_menus.back().get();
    };
    root.AppDestroyMenu = [](void* menu) {
        if (ShotMenu* m = FindMenu(menu)) m->items.clear();
    };
    root.AppAddMenuItem = [](void* menu, const char* text, int id) {
        if (ShotMenu* m = FindMenu(menu)) m->items.push_back({text ? text : "", id, nullptr, false});
    };
    root.AppAddMenu = [](void* menu, const char* text, void* submenu) {
        // The submenu must already have been created through AppCreateMenu. An unknown handle is
        // stored as null, and the entry is then logged as a plain item with id -1.
        if (ShotMenu* m = FindMenu(menu)) m->items.push_back({text ? text : "", -1, FindMenu(submenu), false});
    };
    root.AppSetMenuItem = [](void* menu, int index, int state) {
        ShotMenu* m = FindMenu(menu);
        // State 3 sets the check mark and 4 removes it; other states are ignored. The index counts
        // every entry in the order of adding, separators and submenus included.
        if (m && index >= 0 && size_t(index) < m->items.size() && (state == 3 || state == 4))
            m->items[size_t(index)].checked = state == 3;
    };
    root.AppClearMenu = [](void* menu) {
        if (ShotMenu* m = FindMenu(menu)) m->items.clear();
    };
    root.AppShowMenu = [](int, int, void* menu, void*) -> int {
        ShotLog("menu:");
        LogMenu(FindMenu(menu), 0);
        // -1 stands for no choice: it is returned when no answer is waiting, when the answer is a
        // dismissal, and when a text path leads nowhere.
        int id = -1;
        if (!g_menuAnswers.empty()) {
            // Taken by value, because pop_front destroys the element a reference would point to.
            const GuiCommand a = g_menuAnswers.front();
            g_menuAnswers.pop_front();
            if (a.byText && !a.texts.empty())
                id = FindByPath(FindMenu(menu), a.texts[0]);
            else if (!a.dismiss)
                id = a.amount;
        }
        ShotLog("  -> %d", id);
        return id;
    };
}

}   // namespace

// The container and the editor's fields for the picture.
void PrepareEnvelopeShot(const std::string& spec, CEnvelopeControl* env, CEnvelopeContainer* data)
{
    // The spec must have passed IsEnvelopeEditorSpec. Each kind fills the container and the
    // editor's fields and returns; what is left at the end is taken as the scale keyboard, so a
    // new kind needs its own branch before that.
    if (spec.compare(0, 8, "envelope") == 0) {
        // The default curve comes from a module that lives only for this block. The assignment
        // replaces the container's earlier contents, so the changes to it have to follow.
        std::unique_ptr<CEnvelope2> module(new CEnvelope2);
        *data = module->m_Container;
        // "envelope:2" gives '2' - '0' = 2; plain "envelope" keeps the curve type the module
        // starts with.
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
            // The time axis is divided into 64 steps, so step 4 starts at 4 / 64 = 0.0625 and the
            // 16 steps fill its first quarter.
            data->m_Points[i][0] = float(i) / 64.0f;
            data->m_Points[i][1] = kLevels[i];
            // Steps 3, 7, 11 and 15 get the slope 0.2, the rest 1.5. The step time alternates
            // between 0.6 on even steps and 0.3 on odd ones.
            data->m_Points[i][2] = i % 4 == 3 ? 0.2f : 1.5f;   // slope of the glide
            data->m_Points[i][3] = i % 2 ? 0.3f : 0.6f;   // step time
        }
        // Point 16 closes the pattern: it marks the end of step 15 at 0.25, and the loop's second
        // marker stands on it.
        data->m_Points[16][0] = 16.0f / 64.0f;
        data->m_fGrid = -1.0f;
        // The loop over the steps in use, as the module marks it every block.
        data->m_iMarker1 = 0;
        data->m_iMarker2 = 16;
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
        // The mask is written before the scale table is updated, and both come before the preset
        // is laid down.
        data->m_iScaleMask = g_uScaleMasks[0];   // chromatic
        data->UpdateScaleTable();
        data->SetPresetPattern(1, false, 37, false);
        // A few steps moved to other notes, one switched off, so that the names differ.
        static const int kMoves[][2] = {{2, 4}, {5, 7}, {9, -3}, {13, 12}, {18, 2}, {21, 5}};
        // One note level is 1/37 of the height, so {2, 4} raises step 2 by 4/37, about 0.108, and
        // {9, -3} lowers step 9 by about 0.081. The divisor has to agree with the 37 given to the
        // preset and to m_iNoteLevels.
        for (const auto& m : kMoves) data->m_Points[m[0]][1] += float(m[1]) / 37.0f;
        // The sign carries the on/off state, so negating switches the step off and keeps the size
        // of the value.
        data->m_Points[11][2] = -data->m_Points[11][2];
        data->m_iMarker1 = 0;   // the loop over the steps in use, as the module marks it
        data->m_iMarker2 = 24;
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
    // The index counts semitones from C, so 0 is C and 7 is G.
    env->m_iKeyHighlight[0] = 400;
    env->m_iKeyHighlight[7] = 250;
}

// The checks that can fail all come before the sample rate and the clock are replaced. Past that
// point the run goes straight through to the clean-up, and an early return added there would leave
// both globals changed.
int RunEnvelopeShot(const GuiShotOptions& o, GuiShotResult* r)
{
    if (!IsEnvelopeEditorSpec(o.editor)) {
        r->error = "--editor takes envelope, envelope:0 .. envelope:3, step, pattern or scale";
        return 1;
    }
    char folder[kShellPathSize];
    if (!ShotDataFolder(o, r, folder, sizeof folder)) return 1;
    ShotLogScope logScope(r, &ShotLogBox);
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
        // A parentless panel owns a throwaway display, whose measured size fixes the root's size
        // before the root is initialised.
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
    // Set before the preparation, since the envelope kind then takes over the module's whole
    // container; the note pattern and the scale keyboard start from this value.
    data->m_fGrid = -1.0f;
    CEnvelopeControl* env = new CEnvelopeControl(m, editorY, editorW, editorH, 6010, panel);
    env->m_pStatusWindow = display;
    // The container stays owned here and the editor only points at it, so the editor has to be
    // deleted first.
    env->m_pContainer = data.get();
    PrepareEnvelopeShot(o.editor, env, data.get());
    // Asked for only after the preparation, so that TimeScale sees the kind and duration of this
    // picture.
    env->SetPlayPosition(0.4f * env->TimeScale(), 0.0f);
    {
        const CPoint at = env->RootOffset();
        ShotLog("editor %d %d %d %d", at.x, at.y, editorW, editorH);
    }
    panel->editor = env;
    g_menus.clear();
    g_menuAnswers.clear();
    InstallMenus(root);
    // The clock pointer is global and is put back after the events and the painting.
    double (*const savedClock)() = g_pfnMonotonicSeconds;
    g_pfnMonotonicSeconds = &ScriptSeconds;
    const int rootH = root.m_iHeight;
    auto mouse = [&](uint32_t code, int x, int y, uint32_t flags) {
        // With ScriptSeconds as the clock, every event is 0.05 s after the last, and a drag of 10
        // moves spans the same time on each run.
        g_lGuiClockMs += 50;
        root.OnShellMouse(code, flags, CPoint{x, rootH - y});
    };
    for (const GuiCommand& c : o.commands) {
        if (c.kind == GuiCommand::kDrag && c.button == 0 && (c.modifiers & kModCommand)) {
            // Shift pressed after the button: the press without it, the moves and the release
            // with it (and with Control when given).
            const int keys = c.modifiers & ~(kModCommand | kModShift);
            // The press is sent without Shift, and Shift joins from the first move on. The command
            // flag only selects this path and is not passed to the editor.
            root.m_iModifiers = keys;
            mouse(kMouseMMOV, c.x, c.y, 0);
            mouse(kMouseLBDN, c.x, c.y, 0);
            root.m_iModifiers = keys | kModShift;
            // Interpolates in whole pixels and ends exactly on the target: from 10 to 25 in 4
            // steps the x values are 13, 17, 21 and 25. The 64-bit product keeps long drags from
            // overflowing, and with 0 steps the loop, and so the division, is not entered.
            for (int i = 1; i <= c.steps; ++i)
                mouse(kMouseMMOV, c.x + int(int64_t(c.x2 - c.x) * i / c.steps),
                      c.y + int(int64_t(c.y2 - c.y) * i / c.steps), kMouseButtonHeld);
            mouse(kMouseLBUP, c.x2, c.y2, 0);
            root.m_iModifiers = 0;
            continue;
        }
        if (PlayPointerGesture(c, mouse, [&](int word) { root.m_iModifiers = word; })) continue;
        switch (c.kind) {
        case GuiCommand::kWheel:
            // The move puts the pointer in place first, as DeliverWheel takes no coordinates; the
            // modifiers apply to the wheel alone.
            mouse(kMouseMMOV, c.x, c.y, 0);
            root.m_iModifiers = c.modifiers;
            root.DeliverWheel(0, c.amount * 120);
            root.m_iModifiers = 0;
            break;
        // Only queues the answer; nothing happens until the editor shows a menu.
        case GuiCommand::kMenu: g_menuAnswers.push_back(c); break;
        // Idle commands are accepted without effect here: no idle call is made and the clock
        // stands still.
        case GuiCommand::kIdle: break;
        default: ShotLog("(event ignored by the envelope editor picture)"); break;
        }
    }

    PaintWindowTree(&root, CRect{0, 0, root.m_iWidth, root.m_iHeight});
    ShotLog("points %d, loop %d..%d, play x %d", data->m_iCount, int(data->m_iMarker1), int(data->m_iMarker2),
            env->m_iDragStateA);
    // Only the note pattern has step names; the scale keyboard shares its kind and is told apart
    // by m_iScaleMode. A step without a name is logged as "-".
    if (env->m_iKind == CEnvelopeControl::kNotes && !env->m_iScaleMode)
        for (int i = 0; i < env->Steps(); i++) {
            int note = 0;
            const char* name = env->StepNoteName(i, &note);
            ShotLog("step %d %s", i, name ? name : "-");
        }
    // Bounded by the array size as well as the count, so the count alone cannot lead the loop past
    // the last point.
    for (int i = 0; i < data->m_iCount && i < kEnvelopeMaxPoints; i++) {
        const float* p = data->m_Points[i];
        ShotLog("point %d %.5f %.5f %.5f %.5f", i, double(p[0]), double(p[1]), double(p[2]), double(p[3]));
    }
    g_pfnMonotonicSeconds = savedClock;
    ShotLog("markers %d %d", int(data->m_iMarker1), int(data->m_iMarker2));
    ShotLog("mask %u", data->m_iScaleMask);
    ShotLog("offset %.5f %.5f", double(env->m_fXOffset), double(env->m_fYOffset));
    ShotLog("zoom %.5f %.5f", double(env->m_fXZoom), double(env->m_fYZoom));
    TakeShotPicture(root, root.m_iWidth, root.m_iHeight, r);
    // The editor goes first, then the display, the panel and the window that hold them, and the
    // root last. The menus are cleared only after the editor that held their handles is gone.
    delete env;
    delete display;
    delete panel;
    delete window;
    root.Destroy();
    g_menus.clear();
    g_menuAnswers.clear();
    g_pResource->FreeBitmaps();
    g_iSampleRate = savedRate;
    return 0;
}
