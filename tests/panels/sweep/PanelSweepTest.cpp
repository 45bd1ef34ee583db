// One sweep over every registered panel: each module type that shows it, each of its layouts,
// collapsed and expanded, on "Ivory" (cell 25) and "Compact" (cell 20), and once without a
// module. Each panel is built by a real frame on a real canvas and checked as a person would
// see it: its size in cells, its controls (ids in range and slot, each bound to its own
// module's parameter, inside the panel, none overlapping), values that survive the display's
// toggles, outside changes shown at the next tick, a paint that stays inside the frame, no
// message box, and hostile stored values (NaN, huge, negative, one past the range).
#include <gtest/gtest.h>

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Box.h"
#include "CReg.h"
#include "KSynth.h"
#include "ComponentRegistry.h"
#include "Instrument.h"
#include "Machine.h"
#include "MachineRegistry.h"
#include "MsgBox.h"
#include "Param.h"
#include "TestSupport.h"
#include "editor/ComponentWindow.h"
#include "editor/Frame.h"
#include "gui/Bitmap.h"
#include "gui/Component.h"
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "gui/Display.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"
#include "gui/editors/EditorDisplays.h"
#include "PluginEditor.h"
#include "panels/TablePanel.h"

namespace {

std::vector<std::string> g_boxes;

int RecordBox(const char*, const char* text, const char**, int)
{
    g_boxes.push_back(text ? text : "");
    return 1000;
}

// A data folder whose skins are the build's "Ivory" and the test skin "Compact" (Ivory's
// bitmaps at cell 20 with the default spacings); "Ivory" loaded. False without the skins.
bool LoadIvory()
{
    static int state = 0;
    if (state) return state == 1;
    static testsupport::TempDir data;
    state = 2;
    const std::string ivory = std::string(MERVANE_BINARY_DIR) + "/data/Skins/Ivory.zip";
    const std::string compact = std::string(SKIN_FIXTURES) + "/Skins/Compact";
    struct stat st;
    if (stat(ivory.c_str(), &st) != 0 || mkdir(data.file("Skins").c_str(), 0755) != 0 ||
        symlink(ivory.c_str(), data.file("Skins/Ivory.zip").c_str()) != 0)
        return false;
    if (stat(compact.c_str(), &st) == 0) symlink(compact.c_str(), data.file("Skins/Compact").c_str());
    mkdir(data.file("Waveforms").c_str(), 0755);
    mkdir(data.file("Presets").c_str(), 0755);
    std::strncpy(g_szDataPath, data.path().c_str(), kDataPathSize - 1);
    CReg::SetFolder(data.path().c_str());
    CReg::Unload();
    MsgBoxSetCallback(&RecordBox);
    g_pResource->FreeBitmaps();
    g_pResource->Init();
    state = g_pResource->IsLoaded("Global.Knob") && SkinMetrics::CellSize == 25 ? 1 : 2;
    return state == 1;
}

// A canvas that paints nothing of its own, so that whatever shows outside the frame after a
// paint was painted by the frame.
class QuietCanvas : public CComponentWindowComponent {
public:
    void OnPaint() override {}
};

constexpr uint32_t kSentinel = 0xFF123456u;

// Fills `n` pixels with the sentinel: the first by hand, the rest by doubling copies (a block's
// 1.6 million pixels in some twenty copies, each checked once as a range in the sanitizer
// builds, where a loop is checked pixel by pixel).
void FillSentinel(uint32_t* p, size_t n)
{
    if (n == 0) return;
    p[0] = kSentinel;
    for (size_t done = 1; done < n;) {
        const size_t k = std::min(done, n - done);
        std::memcpy(p + done, p, k * sizeof *p);
        done += k;
    }
}

// The pixels of [p, p + n) that differ from the sentinel (a whole-range compare first: most
// ranges are untouched).
int PaintedIn(const uint32_t* p, int n)
{
    static const std::vector<uint32_t> sentinelRow(4096, kSentinel);
    int painted = 0;
    for (int at = 0; at < n;) {
        const int k = std::min(n - at, int(sentinelRow.size()));
        if (std::memcmp(p + at, sentinelRow.data(), size_t(k) * sizeof *p) != 0)
            for (int i = 0; i < k; ++i) painted += p[at + i] != kSentinel;
        at += k;
    }
    return painted;
}

struct Scene {
    KGUI root;
    CInstrument patch;
    QuietCanvas* canvas = nullptr;
    CBox* box = nullptr;

    Scene()
    {
        root.Init(64 * SkinMetrics::CellSize, 40 * SkinMetrics::CellSize, 256, false, nullptr, "sweep");
        canvas = new QuietCanvas;
        canvas->m_pPatch = &patch;
        canvas->CreateIn(0, 0, nullptr, 0, &root);
    }
    ~Scene()
    {
        delete canvas;
        root.Destroy();
    }
    bool Add(const std::string& category, const std::string& type, bool expanded)
    {
        box = category == "Output" && patch.GetOutputBox() ? patch.GetOutputBox() : patch.AddBox(category.c_str());
        if (!box) return false;
        if (!type.empty()) {
            const int row = box->FindMachine(type.c_str());
            if (row < 0) return false;
            box->SelectMachine(row);
        }
        box->m_iX = 2 * SkinMetrics::CellSize;
        box->m_iY = 2 * SkinMetrics::CellSize;
        box->m_bPanelOpen = 1;
        box->m_bEditorFlag2 = expanded ? 1 : 0;
        canvas->BuildFramesFromPatch();
        return Frame() && Panel();
    }
    CFrame* Frame() const { return canvas->FindFrame(box); }
    CComponent* Panel() const { return Frame() ? Frame()->m_pComponent : nullptr; }
    // The display toggled (10003) and the panel rebuilt (10001), as the main switch does.
    void Toggle()
    {
        CCmdTarget::DispatchCommand(Frame(), kFrameToggleDisplay);
        CCmdTarget::DispatchCommand(Frame(), kFrameRebuildPanel);
    }
    void Rebuild() { CCmdTarget::DispatchCommand(Frame(), kFrameRebuildPanel); }
    // Every block the tree paints into filled with the sentinel, then the whole tree painted.
    void PaintOnSentinel()
    {
        for (CPixelBlock* b : {root.m_pTarget, canvas->m_pBackBuffer})
            if (b && b->m_pPixels) FillSentinel(b->m_pPixels, size_t(b->m_iWidth) * size_t(b->m_iHeight));
        canvas->InvalidateChildren();
        PaintWindowTree(&root, CRect{0, 0, root.m_iWidth, root.m_iHeight});
    }
};

// A control's windows: a composite's parts, or the control itself; with `operated` only the
// part a person works (the knob, the LED, the menu), without captions and indicator lights.
std::vector<CWnd*> WindowsOf(CControl* c, bool operated)
{
    std::vector<CWnd*> w;
    if (auto* m = dynamic_cast<CModControl*>(c)) {
        w = {m->m_pInner};
        if (!operated) w.insert(w.end(), {m->m_pCaption, m->m_pModIndicator, m->m_pLinkIndicator});
    } else if (auto* s = dynamic_cast<CSwitch*>(c)) {
        w = {s->m_pButton};
        if (!operated) w.push_back(s->m_pCaption);
    } else if (auto* k = dynamic_cast<CCombo*>(c)) {
        w = {k->m_pMenu};
        if (!operated) w.push_back(k->m_pLabel);
    } else {
        w = {c};
    }
    std::vector<CWnd*> shown;
    for (CWnd* x : w)
        if (x && x->m_bVisible && x->m_rcWindow.Width() > 0 && x->m_rcWindow.Height() > 0) shown.push_back(x);
    return shown;
}

// A window's rectangle in the panel's pixels.
CRect PanelRect(CWnd* w, CPoint panelOrigin)
{
    const CPoint at = w->RootOffset();
    const int x = at.x - panelOrigin.x, y = at.y - panelOrigin.y;
    return CRect{x, y, x + w->m_rcClient.Width(), y + w->m_rcClient.Height()};
}

// Whether the skin's knobs fit its grid: a knob no wider than the column pitch, its caption and
// knob no taller than the row pitch.
bool GridFitsBitmaps()
{
    CBitmapPicture* knob = g_pResource->IsLoaded("Global.Knob") ? g_pResource->Get("Global.Knob") : nullptr;
    if (!knob) return false;
    const int rows = SkinMetrics::SmallFontHeight + (SkinMetrics::CellSize + 10) / 20 + knob->m_iCellHeight;
    return knob->m_iCellPitch <= SkinMetrics::KnobSpacing[0] && rows <= SkinMetrics::KnobSpacing[1];
}

struct Placed {
    int id;
    CControl* control;
};

// The controls of the four tables, with the id their slot stands for.
std::vector<Placed> TableControls(CComponent* p)
{
    std::vector<Placed> list;
    auto table = [&](CControl* const* t, int n, int base) {
        for (int i = 0; i < n; ++i)
            if (t[i]) list.push_back({i == 0 ? -1 : base + i, t[i]});
    };
    table(p->m_pKnobs, 20, 6000);
    table(p->m_pCombos, 10, 6020);
    table(p->m_pSwitches, 20, 6150);
    table(p->m_pSliders, 20, 6170);
    return list;
}

bool IdInRange(int id)
{
    return (id >= 6001 && id <= 6019) || (id >= 6021 && id <= 6029) || (id >= 6151 && id <= 6168) ||
        (id >= 6171 && id <= 6189);
}

bool OwnParam(const CMachine* m, const CParam* p)
{
    for (int i = 0; m && i < m->m_iParamCount; ++i)
        if (m->m_pParams[i] == p) return true;
    return false;
}

int SwitchLit(CControl* c)
{
    auto* s = dynamic_cast<CSwitch*>(c);
    return s && s->m_pButton ? s->m_pButton->m_iFrame : -1;
}

// What a control shows of its parameter, in the parameter's units.
float Shown(CControl* c)
{
    if (auto* k = dynamic_cast<CCombo*>(c)) return float(k->m_iSelected);
    if (dynamic_cast<CSwitch*>(c)) return float(SwitchLit(c));
    return c->GetValue();
}

// A value other than the default that the control shows exactly.
float Distinct(const CParam* p, CControl* c)
{
    const float lo = p->m_fMin, hi = p->m_fMax;
    if (dynamic_cast<CSwitch*>(c) || dynamic_cast<CCombo*>(c) || p->IsSwitch()) {
        const float v = std::floor(hi);
        return v != p->m_fDefault ? v : std::ceil(lo);
    }
    float v = lo + 0.3f * (hi - lo);
    if (auto* m = dynamic_cast<CModControl*>(c); m && m->m_bStepped) v = std::round(v);
    return v;
}

struct Case {
    std::string skin, panel, category, type;
    int layout;
    bool expanded;
    int mode = 0;   // the box's display mode
    int cellsWide = 0, cellsHigh = 0;   // the size a display mode gives (0: the table's)
    std::string Name() const
    {
        return skin + " " + panel + " (" + (type.empty() ? category : type) + ") layout " + std::to_string(layout) +
            (expanded ? " expanded" : " collapsed") + (mode ? " mode " + std::to_string(mode) : "");
    }
};

struct ModuleOf {
    std::string category, type;
};

std::string EditorName(const CMachine* m)
{
    const char* n = m->m_pszCaption && m->m_pszCaption[0] ? m->m_pszCaption : m->m_pszType;
    return n ? n : "";
}

// The module types (category and type; "Output" with no type) whose editor name is `panel`.
std::vector<ModuleOf> ModulesShowing(const std::string& panel)
{
    std::vector<ModuleOf> list;
    {
        CInstrument patch;
        CBox* out = patch.GetOutputBox() ? patch.GetOutputBox() : patch.AddBox("Output");
        if (out && out->m_pMachine && strcasecmp(EditorName(out->m_pMachine).c_str(), panel.c_str()) == 0)
            list.push_back({"Output", ""});
    }
    for (int row = 0; row < MachineRegistry.GetCount(); ++row) {
        CMachineProxyBase* proxy = MachineRegistry.Get(row);
        if (!proxy || std::strcmp(proxy->GetCategory(), "Instrument Bank") == 0) continue;
        std::unique_ptr<CMachine> m(proxy->CreateMachine());
        if (m && strcasecmp(EditorName(m.get()).c_str(), panel.c_str()) == 0)
            list.push_back({proxy->GetCategory(), proxy->GetName()});
    }
    return list;
}

// Checks one panel shown in a frame; `layout` is the layout the panel's table picks for the module.
void CheckPanel(Scene& s, const Case& k)
{
    SCOPED_TRACE(k.Name());
    const int U = SkinMetrics::CellSize;
    CFrame* frame = s.Frame();
    CComponent* panel = s.Panel();
    CMachine* m = s.box->m_pMachine;
    ASSERT_NE(panel, nullptr);
    EXPECT_STRCASEEQ(panel->GetTypeName(), k.panel.c_str());
    auto* table = dynamic_cast<CTablePanel*>(panel);

    // Cells as declared (or as the display mode gives them); the frame one row taller for its
    // title bar.
    if (k.cellsWide > 0) {
        EXPECT_EQ(panel->m_iCellsWide, k.cellsWide);
        EXPECT_EQ(panel->m_iCellsHigh, k.cellsHigh);
    } else if (table) {
        const PanelSpec& spec = table->GetSpec();
        EXPECT_EQ(panel->m_iCellsWide, spec.cellsWide);
        EXPECT_EQ(panel->m_iCellsHigh, spec.heightBase - 1 + (k.expanded ? 2 : 0));
    }
    EXPECT_EQ(panel->m_iPanelWidth, panel->m_iCellsWide * U);
    EXPECT_EQ(panel->m_iPanelHeight, panel->m_iCellsHigh * U);
    EXPECT_EQ(frame->m_iWidth, panel->m_iCellsWide * U);
    EXPECT_EQ(frame->m_iHeight, (panel->m_iCellsHigh + 1) * U);

    // Ids unique, in range and in their slot; bound to the module's own parameter.
    const std::vector<Placed> controls = TableControls(panel);
    std::set<int> ids;
    for (const Placed& c : controls) {
        const int id = int(c.control->m_uCommandId);
        SCOPED_TRACE("control " + std::to_string(id));
        EXPECT_EQ(id, c.id) << "in the slot of " << c.id;
        EXPECT_TRUE(IdInRange(id));
        EXPECT_TRUE(ids.insert(id).second) << "twice";
        CParam* p = c.control->GetParam();
        if (id == 6171) {
            EXPECT_EQ(p, m ? m->m_pOut : nullptr);
            continue;
        }
        if (!table) continue;
        const PanelRow* row = table->RowOf(id);
        ASSERT_NE(row, nullptr) << "a control no row declares";
        if (!m || !row->Bound()) {
            EXPECT_EQ(p, nullptr);
            continue;
        }
        // A knob of two parameters edits the one the module picks.
        if (row->second && p == row->second(m))
            EXPECT_NE(p, nullptr);
        else
            EXPECT_EQ(p, row->param(m));
        EXPECT_NE(p, nullptr);
        EXPECT_TRUE(OwnParam(m, p));
        if (auto* combo = dynamic_cast<CCombo*>(c.control); combo && p) {
            ASSERT_NE(combo->m_pMenu, nullptr);
            EXPECT_EQ(combo->m_pMenu->m_iItemCount, std::min(row->itemCount, kMaxPulldownItems));
            EXPECT_LE(combo->m_pMenu->m_iItemCount, int(p->m_fMax - p->m_fMin) + 1) << "more items than the range";
        }
    }
    // Every row made always (or for this module) has its control.
    if (table) {
        const PanelLayout& l = table->GetLayout();
        for (int i = 0; i < l.count; ++i) {
            const PanelRow& row = l.rows[i];
            const bool made = row.made == PanelRowMade::Always || (m && row.made == PanelRowMade::AtAttach) ||
                (m && row.made == PanelRowMade::If && row.when && row.when(m));
            if (made) {
                EXPECT_NE(table->ControlOf(row.id), nullptr) << "row " << row.id;
            }
        }
    }

    // Every part inside the panel; no two controls' operated parts overlapping (the display
    // counts as one). LED rows stand r(1) closer than an LED is high, so parts may share an
    // edge of r(1) pixels. A skin whose knobs are larger than its knob pitch (the test skin
    // "Compact" draws Ivory's 25-cell bitmaps on the default 20-cell grid) is held to the grid
    // only: each operated part starts inside the panel, no two at the same place.
    const bool fits = GridFitsBitmaps();
    std::vector<std::pair<int, CRect>> rects;
    std::vector<CControl*> all;
    for (const Placed& c : controls) all.push_back(c.control);
    if (panel->m_pDisplay) all.push_back(panel->m_pDisplay);
    // Editor displays (an envelope display beside the standard part) count as one control.
    for (CWnd* w = panel->m_pFirstChild; w; w = w->m_pNext)
        if (auto* e = dynamic_cast<CEditorDisplay*>(w)) all.push_back(e);
    const CPoint po = panel->RootOffset();
    const int edge = (U + 10) / 20;
    std::set<std::pair<int, int>> starts;
    for (CControl* c : all) {
        for (CWnd* w : WindowsOf(c, !fits)) {
            const CRect r = PanelRect(w, po);
            const bool in = fits ? r.left >= 0 && r.top >= 0 && r.right <= panel->m_iPanelWidth &&
                    r.bottom <= panel->m_iPanelHeight
                                 : r.left >= 0 && r.top >= 0 && r.left < panel->m_iPanelWidth &&
                    r.top < panel->m_iPanelHeight;
            EXPECT_TRUE(in) << "control " << c->m_uCommandId << " at " << r.left << "," << r.top << " " << r.Width()
                            << "x" << r.Height() << " outside " << panel->m_iPanelWidth << "x"
                            << panel->m_iPanelHeight;
        }
        for (CWnd* w : WindowsOf(c, true)) {
            const CRect r = PanelRect(w, po);
            EXPECT_TRUE(starts.insert({r.left, r.top}).second) << "control " << c->m_uCommandId << " on another";
            if (fits) rects.push_back({int(c->m_uCommandId),
                                       CRect{r.left + edge, r.top + edge, r.right - edge, r.bottom - edge}});
        }
    }
    for (size_t i = 0; i < rects.size(); ++i)
        for (size_t j = i + 1; j < rects.size(); ++j) {
            if (rects[i].first == rects[j].first) continue;
            const CRect& a = rects[i].second;
            const CRect& b = rects[j].second;
            const bool overlap = a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
            EXPECT_FALSE(overlap) << rects[i].first << " (" << a.left << "," << a.top << " " << a.Width() << "x"
                                  << a.Height() << ") and " << rects[j].first << " (" << b.left << "," << b.top
                                  << " " << b.Width() << "x" << b.Height() << ")";
        }

    // Painting touches nothing outside the frame.
    s.PaintOnSentinel();
    const CPoint at = frame->RootOffset();
    const CRect fr{at.x, at.y, at.x + frame->m_iWidth, at.y + frame->m_iHeight};
    int outside = 0, inside = 0;
    const CPixelBlock* b = s.root.m_pTarget;
    const int w = b->m_iWidth;
    // The frame's columns clipped to the block, then each row counted in its three spans.
    const int left = std::clamp(int(fr.left), 0, w), right = std::clamp(int(fr.right), left, w);
    for (int y = 0; y < b->m_iHeight; ++y) {
        const uint32_t* row = b->m_pPixels + size_t(y) * size_t(w);
        if (y < fr.top || y >= fr.bottom) {
            outside += PaintedIn(row, w);
            continue;
        }
        outside += PaintedIn(row, left) + PaintedIn(row + right, w - right);
        inside += PaintedIn(row + left, right - left);
    }
    EXPECT_EQ(outside, 0);
    EXPECT_GT(inside, fr.Width() * fr.Height() / 2) << "the frame painted";
}

// Values set on the module come back after two display toggles (on the controls bound to
// those parameters then: a switch's value may bind a knob to another parameter); an outside
// change shows on knobs, sliders and combos at the next tick.
void CheckValues(Scene& s, const Case& k)
{
    SCOPED_TRACE(k.Name());
    CMachine* m = s.box->m_pMachine;
    std::vector<std::pair<CParam*, float>> want;
    for (const Placed& c : TableControls(s.Panel())) {
        CParam* p = c.control->GetParam();
        if (!p) continue;
        const float v = Distinct(p, c.control);
        p->SetValue(v);
        want.push_back({p, v});
    }
    for (int toggles = 1; toggles <= 2; ++toggles) {
        s.Toggle();
        ASSERT_NE(s.Panel(), nullptr);
        EXPECT_EQ(s.Panel()->m_bDisplayExpanded, toggles == 1 ? !k.expanded : k.expanded);
        for (const Placed& c : TableControls(s.Panel()))
            for (const auto& w : want) {
                if (w.first != c.control->GetParam()) continue;
                EXPECT_NEAR(Shown(c.control), w.second, 1e-4f)
                    << "control " << c.id << " after " << toggles << " toggle(s)";
            }
    }
    // The core resets the module from outside: knobs, sliders and combos follow at the tick.
    m->ResetToDefaults();
    s.canvas->OnIdle();
    for (const Placed& c : TableControls(s.Panel())) {
        CParam* p = c.control->GetParam();
        if (!p || dynamic_cast<CSwitch*>(c.control)) continue;
        const float def = dynamic_cast<CCombo*>(c.control) ? std::floor(p->m_fDefault) : p->m_fDefault;
        EXPECT_NEAR(Shown(c.control), def, 1e-4f) << "control " << c.id << " after the outside change";
    }
}

// Stored values the loader does not clamp: the panel attaches, idles and paints, and shows
// no combo item or radio light past its table.
void CheckHostileValues(Scene& s, const Case& k)
{
    SCOPED_TRACE(k.Name());
    CMachine* m = s.box->m_pMachine;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float bad : {nan, 1e9f, -1e9f, -1.0f, 1.0e30f, 0.0f}) {
        for (int i = 0; i < m->m_iParamCount; ++i) {
            CParam* p = m->m_pParams[i];
            if (!p) continue;
            p->SetValue(bad == 0.0f ? p->m_fMax + 1.0f : bad);   // 0: one past the range
            p->RequestRefresh();
        }
        s.Rebuild();
        ASSERT_NE(s.Panel(), nullptr);
        s.canvas->OnIdle();
        s.PaintOnSentinel();
        for (const Placed& c : TableControls(s.Panel()))
            if (auto* combo = dynamic_cast<CCombo*>(c.control); combo && combo->m_pMenu) {
                EXPECT_LT(combo->m_pMenu->m_iSelected, std::max(combo->m_pMenu->m_iItemCount, 1)) << c.id;
                EXPECT_GE(combo->m_pMenu->m_iSelected, -1) << c.id;
            }
    }
    m->ResetToDefaults();
}

class PanelSweep : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!LoadIvory()) GTEST_SKIP() << "no built skin";
        MsgBoxSetCallback(&RecordBox);
        g_boxes.clear();
    }
    void TearDown() override
    {
        if (g_pResource && SkinMetrics::CellSize != 25) g_pResource->SelectSkin("Ivory");
    }

    // Every panel of the registry on the current skin.
    void SweepSkin(const std::string& skin)
    {
        int panels = 0;
        for (int i = 0; i < ComponentRegistry.GetCount(); ++i) {
            CComponentProxyBase* proxy = ComponentRegistry.Get(i);
            ASSERT_NE(proxy, nullptr);
            const std::string name = proxy->GetName();
            const std::vector<ModuleOf> modules = ModulesShowing(name);
            EXPECT_FALSE(modules.empty()) << name << " shows no module";
            for (const ModuleOf& mod : modules)
                for (bool expanded : {false, true}) {
                    Case k{skin, name, mod.category, mod.type, 0, expanded};
                    Scene s;
                    ASSERT_TRUE(s.Add(mod.category, mod.type, expanded)) << k.Name();
                    auto* table = dynamic_cast<CTablePanel*>(s.Panel());
                    const int layouts = table ? table->GetSpec().LayoutCount() : 1;
                    k.layout = table ? table->LayoutIndex() : 0;
                    CheckPanel(s, k);
                    CheckValues(s, k);
                    CheckHostileValues(s, k);
                    ++panels;
                    // The other layouts, forced on the same module without a frame.
                    for (int l = 0; l < layouts; ++l) {
                        if (l == k.layout) continue;
                        CheckForcedLayout(proxy, s, l, Case{skin, name, mod.category, mod.type, l, expanded});
                    }
                }
        }
        EXPECT_EQ(panels > 0, ComponentRegistry.GetCount() > 0);
        EXPECT_TRUE(g_boxes.empty()) << g_boxes.front();
    }

    // A layout the module does not pick: built standalone, its controls in the panel, bound to
    // the module's own parameters.
    void CheckForcedLayout(CComponentProxyBase* proxy, Scene& s, int layout, const Case& k)
    {
        SCOPED_TRACE(k.Name());
        std::unique_ptr<CComponent> panel(proxy->CreateComponent());
        auto* table = dynamic_cast<CTablePanel*>(panel.get());
        ASSERT_NE(table, nullptr);
        table->m_iForcedLayout = layout;
        table->m_bDisplayExpanded = k.expanded;
        table->m_pMachine = s.box->m_pMachine;
        table->CreatePanel(0, 0, nullptr, 0, s.canvas);
        table->AttachMachine();
        EXPECT_EQ(&table->GetLayout(), &table->GetSpec().LayoutAt(layout));
        for (const Placed& c : TableControls(table)) {
            const PanelRow* row = table->RowOf(c.id);
            if (c.id == 6171 || !row || !row->Bound()) continue;
            EXPECT_EQ(c.control->GetParam(), row->param(s.box->m_pMachine)) << c.id;
        }
        table->OnIdle();
    }
};

// The layouts that the display mode's bits 2 and 3 choose (a module whose mask keeps them), with
// the size each gives: panel name, mode, cells wide, cells high collapsed and expanded.
struct ModeLayout {
    const char* panel;
    int mode, wide, high, highExpanded;
};
constexpr ModeLayout kModeLayouts[] = {
    {"Shaper", 4, 20, 5, 7},   // lookup marker on
    {"Shaper", 8, 40, 5, 7},   // large
    {"Shaper", 12, 40, 5, 7},
    {"Envelope", 4, 30, 5, 7},   // compact
    {"Envelope", 8, 60, 17, 17},   // large
    {"Envelope", 12, 60, 17, 17},   // large over compact
};

// Every panel whose module keeps display-mode bits above the view, in each layout those bits
// give, collapsed and expanded, on both skins: the checks of the sweep with the layout's size.
TEST_F(PanelSweep, DisplayModeVariantsOnBothSkins)
{
    for (const std::string skin : {"Ivory", "Compact"}) {
        if (skin == "Compact") {
            g_pResource->SelectSkin("Compact [DIR]");
            if (SkinMetrics::CellSize != 20) GTEST_SKIP() << "no built \"Compact\" skin";
        }
        int variants = 0;
        for (int i = 0; i < ComponentRegistry.GetCount(); ++i) {
            const std::string name = ComponentRegistry.Get(i)->GetName();
            for (const ModuleOf& mod : ModulesShowing(name)) {
                Scene probe;
                ASSERT_TRUE(probe.Add(mod.category, mod.type, false)) << name;
                const int mask = probe.box->m_pMachine->m_iModeMask;
                if (!(mask & ~3)) continue;
                int listed = 0;
                for (const ModeLayout& l : kModeLayouts) {
                    if (strcasecmp(l.panel, name.c_str()) != 0) continue;
                    ++listed;
                    EXPECT_EQ(l.mode & mask, l.mode) << name << " keeps no mode " << l.mode;
                    for (bool expanded : {false, true}) {
                        Case k{skin, name, mod.category, mod.type, 0, expanded};
                        k.mode = l.mode;
                        k.cellsWide = l.wide;
                        k.cellsHigh = expanded ? l.highExpanded : l.high;
                        Scene s;
                        ASSERT_TRUE(s.Add(mod.category, mod.type, expanded)) << k.Name();
                        s.box->m_iModeBits = uint8_t(l.mode);
                        s.Rebuild();
                        ASSERT_NE(s.Panel(), nullptr) << k.Name();
                        EXPECT_EQ(s.box->m_pMachine->m_iDisplayMode, l.mode) << k.Name();
                        auto* table = dynamic_cast<CTablePanel*>(s.Panel());
                        k.layout = table ? table->LayoutIndex() : 0;
                        CheckPanel(s, k);
                        CheckValues(s, k);
                        CheckHostileValues(s, k);
                        EXPECT_EQ(s.box->m_iModeBits, l.mode) << k.Name() << ": the layout survives";
                        ++variants;
                    }
                }
                EXPECT_GT(listed, 0) << name << " keeps mode bits " << mask << " but lists no layout of them";
            }
        }
        EXPECT_EQ(variants, int(sizeof kModeLayouts / sizeof kModeLayouts[0]) * 2) << skin;
    }
    EXPECT_TRUE(g_boxes.empty()) << g_boxes.front();
}

TEST_F(PanelSweep, EveryPanelOnIvory)
{
    ASSERT_EQ(SkinMetrics::CellSize, 25);
    SweepSkin("Ivory");
}

TEST_F(PanelSweep, EveryPanelOnCompact)
{
    g_pResource->SelectSkin("Compact [DIR]");
    if (SkinMetrics::CellSize != 20) GTEST_SKIP() << "no built \"Compact\" skin";
    SweepSkin("Compact");
}

// Without a module a panel is built, idles, paints and takes every command without binding
// anything but leaving its controls unbound.
TEST_F(PanelSweep, EveryPanelWithoutAModule)
{
    for (int i = 0; i < ComponentRegistry.GetCount(); ++i) {
        CComponentProxyBase* proxy = ComponentRegistry.Get(i);
        SCOPED_TRACE(proxy->GetName());
        for (bool expanded : {false, true}) {
            Scene s;
            std::unique_ptr<CComponent> panel(proxy->CreateComponent());
            ASSERT_NE(panel, nullptr);
            panel->m_bDisplayExpanded = expanded;
            panel->m_pInstrumentWindow = s.canvas;
            panel->SetDisplayMode(0);
            panel->CreatePanel(0, 0, nullptr, 0, s.canvas);
            panel->AttachMachine();
            panel->SetDisplayMode(0);
            std::vector<Placed> controls = TableControls(panel.get());
            EXPECT_FALSE(controls.empty());
            for (const Placed& c : controls) EXPECT_EQ(c.control->GetParam(), nullptr) << c.id;
            for (const Placed& c : controls) CCmdTarget::DispatchCommand(panel.get(), uint32_t(c.id));
            panel->OnIdle();
            PaintWindowTree(&s.root, CRect{0, 0, s.root.m_iWidth, s.root.m_iHeight});
            if (panel->m_pDisplay && panel->m_pDisplay->m_pStatus) {
                EXPECT_STREQ(panel->m_pDisplay->m_pStatus->m_szText, "") << "a status without a module";
            }
        }
    }
    EXPECT_TRUE(g_boxes.empty());
}

}   // namespace

namespace {

// The box's display mode, masked by the module, reaches the module and the display the panel
// built, whatever mode the module had before.
TEST_F(PanelSweep, TheBoxsDisplayModeReachesModuleAndDisplay)
{
    for (int i = 0; i < ComponentRegistry.GetCount(); ++i) {
        const std::string name = ComponentRegistry.Get(i)->GetName();
        for (const ModuleOf& mod : ModulesShowing(name))
            for (int bits : {0, 1, 2}) {
                SCOPED_TRACE(name + " mode " + std::to_string(bits));
                Scene s;
                ASSERT_TRUE(s.Add(mod.category, mod.type, true));
                CMachine* m = s.box->m_pMachine;
                m->m_iDisplayMode = 3 - bits;
                s.box->m_iModeBits = uint8_t(bits);
                s.Rebuild();
                const int want = bits & m->m_iModeMask;
                EXPECT_EQ(m->m_iDisplayMode, want);
                ASSERT_NE(s.Panel(), nullptr);
                if (CDisplay* d = s.Panel()->m_pDisplay) {
                    EXPECT_EQ(d->m_iMode & 3, want & 3);
                }
            }
    }
}

}   // namespace
