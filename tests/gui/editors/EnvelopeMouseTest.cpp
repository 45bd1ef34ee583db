// The envelope editor under the mouse: point, value, curve, marker and step drags as the root
// delivers them, the owner hearing of each drag once at its end, the status texts, double and
// right clicks, pan and zoom, the scale keyboard's keys, the menus it shows and forwards, and
// the drags a lost release or the mouse leaving ends.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Containers.h"
#include "HostTiming.h"
#include "Tables.h"
#include "gui/Control.h"
#include "gui/KGUI.h"
#include "gui/PopupMenu.h"
#include "gui/editors/EnvelopeControl.h"

namespace {

// The menus shown, as the shell would see them.
struct Menu {
    struct Item {
        std::string text;
        int id;
        Menu* submenu;
        bool checked;
    };
    std::vector<Item> items;
};
std::vector<std::unique_ptr<Menu>> g_menus;
std::vector<Menu> g_shown;   // copies of the top menus shown, submenus reachable through g_menus
int g_answer = -1;

Menu* FindMenu(void* m)
{
    for (auto& x : g_menus)
        if (x.get() == m) return x.get();
    return nullptr;
}

void InstallMenus(KGUI& root)
{
    root.AppCreateMenu = []() -> void* {
        g_menus.emplace_back(new Menu);
        return g_menus.back().get();
    };
    root.AppDestroyMenu = [](void* m) {
        if (Menu* x = FindMenu(m)) x->items.clear();
    };
    root.AppAddMenuItem = [](void* m, const char* text, int id) {
        if (Menu* x = FindMenu(m)) x->items.push_back({text, id, nullptr, false});
    };
    root.AppAddMenu = [](void* m, const char* text, void* sub) {
        if (Menu* x = FindMenu(m)) x->items.push_back({text, -1, FindMenu(sub), false});
    };
    root.AppSetMenuItem = [](void* m, int index, int state) {
        Menu* x = FindMenu(m);
        if (x && index >= 0 && size_t(index) < x->items.size()) x->items[size_t(index)].checked = state == 3;
    };
    root.AppClearMenu = [](void* m) {
        if (Menu* x = FindMenu(m)) x->items.clear();
    };
    root.AppShowMenu = [](int, int, void* m, void*) -> int {
        if (Menu* x = FindMenu(m)) g_shown.push_back(*x);
        return g_answer;
    };
}

// The window that holds the editor: the status texts and the owner's notifications.
class Holder : public CControl {
public:
    void SetText(const char* text) override { texts.push_back(text ? text : ""); }
    void RefreshDisplay() override {}
    int OnCallback(int id, int) override
    {
        notes.push_back({id, editor && editor->m_bReleaseNotify});
        return 0;
    }
    struct Note {
        int id;
        bool release;
    };
    std::vector<std::string> texts;
    std::vector<Note> notes;
    CControl* editor = nullptr;
};

double g_clock = 100.0;
double TestClock()
{
    return g_clock;
}

struct Rig {
    KGUI root;
    Holder* holder;
    CEnvelopeControl* env;
    CEnvelopeContainer data;
    double (*savedClock)();
    int savedRate;
    double tick = 0.05;   // seconds of the drag clock per event

    explicit Rig(int kind, int width = 400, int height = 200)
    {
        savedClock = g_pfnMonotonicSeconds;
        savedRate = g_iSampleRate;
        g_iSampleRate = 44100;
        g_pfnMonotonicSeconds = &TestClock;
        g_menus.clear();
        g_shown.clear();
        g_answer = -1;
        root.Init(width + 40, height + 40, 256, false, nullptr, "envmouse");
        InstallMenus(root);
        holder = new Holder;
        holder->Create("holder", "", 0, CRect{0, 0, width + 40, height + 40}, &root, 0);
        env = new CEnvelopeControl(20, 20, width, height, 6010, holder);
        holder->editor = env;
        env->m_pContainer = &data;
        env->m_iKind = kind;
        env->m_fDuration = 1000.0f;
        data.m_fGrid = -1.0f;
    }
    ~Rig()
    {
        delete env;
        delete holder;
        root.Destroy();
        g_menus.clear();
        g_pfnMonotonicSeconds = savedClock;
        g_iSampleRate = savedRate;
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    void Points(std::initializer_list<std::array<float, 4>> points)
    {
        int i = 0;
        for (const auto& p : points) std::memcpy(data.m_Points[i++], p.data(), sizeof(float) * 4);
        data.m_iCount = i;
    }
    // Steps at i/64 with the given values, third and fourth, 64 points in all.
    void Steps(int n, float value, float third, float fourth)
    {
        env->m_iSteps = n;
        data.m_iCount = 64;
        for (int i = 0; i < 64; i++) {
            data.m_Points[i][0] = float(i) / 64.0f;
            data.m_Points[i][1] = value;
            data.m_Points[i][2] = third;
            data.m_Points[i][3] = fourth;
        }
        data.m_iMarker1 = 0;
        data.m_iMarker2 = n;
    }
    void Mouse(uint32_t code, int x, int y, uint32_t flags = 0)
    {
        const CPoint o = env->RootOffset();
        g_clock += tick;
        root.OnShellMouse(code, flags, CPoint{o.x + x, root.m_iHeight - (o.y + y)});
    }
    void Click(int x, int y, uint32_t flags = 0)
    {
        Mouse(kMouseMMOV, x, y);
        Mouse(kMouseLBDN, x, y, flags);
        Mouse(kMouseLBUP, x, y, flags);
    }
    // A left drag; `moveFlags` are added to the moves only (a key pressed after the press).
    void Drag(int x1, int y1, int x2, int y2, uint32_t flags = 0, int steps = 4, uint32_t moveFlags = 0)
    {
        Mouse(kMouseMMOV, x1, y1);
        Mouse(kMouseLBDN, x1, y1, flags);
        for (int i = 1; i <= steps; i++)
            Mouse(kMouseMMOV, x1 + (x2 - x1) * i / steps, y1 + (y2 - y1) * i / steps,
                  flags | moveFlags | kMouseButtonHeld);
        Mouse(kMouseLBUP, x2, y2, flags);
    }
    int PX(int i) const { return env->X(data.m_Points[i][0]); }
    int PY(int i) const { return int(std::trunc(env->Y(data.m_Points[i][1]))); }
    int ReleaseNotes() const
    {
        int n = 0;
        for (const auto& note : holder->notes) n += note.id == int(env->m_uCommandId) && note.release;
        return n;
    }
    bool Captured() const { return root.m_pCaptured == env; }
};

}   // namespace

TEST(EnvelopeMouse, PointDragsKeepTheirPlaceAndReportOnceAtTheEnd)
{
    struct Case {
        const char* what;
        int point;
        float toTime, toValue;   // where the mouse goes
        bool shift, bipolar;
        float time, value;   // where the point ends
    } cases[] = {
        {"the first point moves only in value", 0, 0.3f, 0.6f, false, false, 0.0f, 0.6f},
        {"the last point moves only in value", 3, 0.5f, 0.4f, false, false, 1.0f, 0.4f},
        {"an inner point stops at its right neighbour", 1, 0.9f, 0.7f, false, false, 0.6f, 0.7f},
        {"an inner point stops at its left neighbour", 2, 0.05f, 0.7f, false, false, 0.25f, 0.7f},
        {"Shift held while dragging moves only the time", 1, 0.4f, 0.2f, true, false, 0.4f, 0.8f},
        {"values above the plot are held to 1", 1, 0.3f, 1.4f, false, false, 0.3f, 1.0f},
    };
    for (const Case& c : cases) {
        Rig r(CEnvelopeControl::kEnvelope);
        r.env->m_bBipolar = c.bipolar;
        r.Points({{0.0f, 0.0f, 1.0f, 1.0f}, {0.25f, 0.8f, 1.0f, 1.0f}, {0.6f, 0.5f, 1.0f, 1.0f}, {1.0f, 0.0f, 1.0f, 1.0f}});
        const int x = r.env->X(c.toTime), y = int(std::trunc(r.env->Y(c.toValue)));
        r.Drag(r.PX(c.point), r.PY(c.point), x, y, 0, 4, c.shift ? uint32_t(kMouseShift) : 0u);
        const float tol = 1.5f / 400.0f;
        EXPECT_NEAR(r.data.m_Points[c.point][0], c.time, tol) << c.what;
        // A row's value is read from the control's bottom edge, the curve drawn from the plot's.
        const float rows = float(r.env->Height() - r.env->Bottom() - r.env->m_iTop);
        EXPECT_NEAR(r.data.m_Points[c.point][1], c.value, float(r.env->Bottom() + 1) / rows) << c.what;
        EXPECT_EQ(r.data.m_iCount, 4) << c.what;
        ASSERT_EQ(r.holder->notes.size(), 1u) << c.what;
        EXPECT_EQ(r.holder->notes[0].id, 6010) << c.what;
        EXPECT_TRUE(r.holder->notes[0].release) << c.what;
        EXPECT_FALSE(r.env->m_bReleaseNotify) << c.what;
        EXPECT_FALSE(r.Captured()) << c.what;
        EXPECT_EQ(r.env->m_iSelection, -1) << c.what;
        ASSERT_FALSE(r.holder->texts.empty()) << c.what;
        EXPECT_EQ(r.holder->texts.back().compare(0, 10, "Position: "), 0) << c.what;
    }
}

TEST(EnvelopeMouse, ThePointSnapsToTheZeroLineWithinItsBand)
{
    for (bool bipolar : {false, true}) {
        const float zero = bipolar ? 0.5f : 0.0f;
        for (int dy : {-2, -1, 0, 4, 5}) {
            Rig r(CEnvelopeControl::kEnvelope);
            r.env->m_bBipolar = bipolar;
            r.Points({{0.0f, 0.0f, 1.0f, 1.0f}, {0.5f, 0.9f, 1.0f, 1.0f}, {1.0f, 0.0f, 1.0f, 1.0f}});
            const int N = int(std::trunc(r.env->Y(zero)));
            r.Drag(r.PX(1), r.PY(1), r.PX(1), N + dy);
            // Below the band the value is held to 0 anyway.
            const bool inBand = (dy >= -1 && dy <= 4) || (!bipolar && dy > 4);
            if (inBand)
                EXPECT_EQ(r.data.m_Points[1][1], zero) << bipolar << " " << dy;
            else
                EXPECT_NE(r.data.m_Points[1][1], zero) << bipolar << " " << dy;
        }
    }
    // The status shows the time in milliseconds and the value in 0..127.
    Rig r(CEnvelopeControl::kEnvelope);
    r.Points({{0.0f, 0.0f, 1.0f, 1.0f}, {0.5f, 0.9f, 1.0f, 1.0f}, {1.0f, 0.0f, 1.0f, 1.0f}});
    r.env->m_fDuration = 2000.0f;
    r.Drag(r.PX(1), r.PY(1), r.env->X(0.5f), int(std::trunc(r.env->Y(0.0f))));
    EXPECT_EQ(r.holder->texts.back(), "Position:  1000.0ms (0)");
}

TEST(EnvelopeMouse, DoubleAndRightClicksAddAndDeletePoints)
{
    Rig r(CEnvelopeControl::kEnvelope);
    r.Points({{0.0f, 0.0f, 1.0f, 1.0f}, {0.25f, 0.8f, 1.0f, 1.0f}, {0.6f, 0.5f, 1.0f, 1.0f}, {1.0f, 0.0f, 1.0f, 1.0f}});
    r.data.m_iMarker1 = 2;
    r.data.m_iMarker2 = 3;
    // A double click on a point adds none.
    r.Click(r.PX(2), r.PY(2));
    r.Mouse(kMouseLBDC, r.PX(2), r.PY(2));
    r.Mouse(kMouseLBUP, r.PX(2), r.PY(2));
    EXPECT_EQ(r.data.m_iCount, 4);
    // Beside the points it adds one at the time under the mouse.
    const int x = r.env->X(0.8f), y = int(r.env->Y(0.3f));
    r.Click(x, y);
    r.Mouse(kMouseLBDC, x, y);
    r.Mouse(kMouseLBUP, x, y);
    ASSERT_EQ(r.data.m_iCount, 5);
    EXPECT_NEAR(r.data.m_Points[3][0], 0.8f, 0.003f);
    EXPECT_NEAR(r.data.m_Points[3][1], 0.3f, 0.02f);
    EXPECT_EQ(r.data.m_Points[3][2], 1.0f);
    EXPECT_EQ(r.data.m_iMarker2, 4) << "the loop end follows its point";

    // A right click on the first or the last point does nothing; on an inner one it deletes it
    // and the markers after it move down.
    for (int i : {0, 4}) {
        r.Mouse(kMouseRBDN, r.PX(i), r.PY(i));
        r.Mouse(kMouseRBUP, r.PX(i), r.PY(i));
    }
    EXPECT_EQ(r.data.m_iCount, 5);
    r.Mouse(kMouseRBDN, r.PX(1), r.PY(1));
    r.Mouse(kMouseRBUP, r.PX(1), r.PY(1));
    ASSERT_EQ(r.data.m_iCount, 4);
    EXPECT_EQ(r.data.m_Points[1][0], 0.6f);
    EXPECT_EQ(r.data.m_iMarker1, 1);
    EXPECT_EQ(r.data.m_iMarker2, 3);
    EXPECT_TRUE(g_shown.empty()) << "kind 0 shows no menu";
}

TEST(EnvelopeMouse, AFullEnvelopeTakesNoFurtherPoint)
{
    Rig r(CEnvelopeControl::kEnvelope);
    r.data.m_iCount = kEnvelopeMaxPoints;
    for (int i = 0; i < kEnvelopeMaxPoints; i++) {
        r.data.m_Points[i][0] = float(i) / float(kEnvelopeMaxPoints - 1);
        r.data.m_Points[i][1] = 0.2f;
        r.data.m_Points[i][2] = r.data.m_Points[i][3] = 1.0f;
    }
    std::vector<float> before(&r.data.m_Points[0][0], &r.data.m_Points[0][0] + 4 * kEnvelopeMaxPoints);
    // Between two points, well above the curve.
    const int x = (r.env->X(r.data.m_Points[50][0]) + r.env->X(r.data.m_Points[51][0])) / 2;
    const int y = int(r.env->Y(0.9f));
    ASSERT_LT(r.env->PointAt(x, y), 0);
    r.Mouse(kMouseLBDC, x, y);
    r.Mouse(kMouseLBUP, x, y);
    EXPECT_EQ(r.data.m_iCount, kEnvelopeMaxPoints);
    EXPECT_EQ(std::vector<float>(&r.data.m_Points[0][0], &r.data.m_Points[0][0] + 4 * kEnvelopeMaxPoints), before);
    ASSERT_FALSE(r.holder->texts.empty());
    EXPECT_EQ(r.holder->texts.back(), "Envelope full: 100 points");
}

TEST(EnvelopeMouse, CurveDragsAndFlips)
{
    // Exponential: dragging a falling segment up steepens its curve, the flip negates it.
    {
        Rig r(CEnvelopeControl::kEnvelope);
        r.Points({{0.0f, 1.0f, 2.0f, 1.0f}, {1.0f, 0.0f, 1.0f, 1.0f}});
        r.data.m_iFlag = 1;
        const int x = r.env->X(0.5f), y = int(r.env->Y(0.1f));
        r.Drag(x, y, x, y - 40);
        EXPECT_GT(r.data.m_Points[0][2], 2.0f);
        EXPECT_LE(r.data.m_Points[0][2], 400.0f);
        EXPECT_EQ(r.holder->texts.back().compare(0, 7, "Slope: "), 0);
        EXPECT_EQ(r.ReleaseNotes(), 1);
        const float curve = r.data.m_Points[0][2];
        r.Mouse(kMouseRBDC, x, y);
        EXPECT_EQ(r.data.m_Points[0][2], -curve);
        EXPECT_EQ(r.data.m_iCount, 2);
    }
    // Cubic: the tension stays in 0..2 however far the drag goes; the flip mirrors it.
    {
        Rig r(CEnvelopeControl::kEnvelope);
        r.env->m_iCurveType = 2;
        r.Points({{0.0f, 1.0f, 1.0f, 1.0f}, {1.0f, 0.0f, 1.0f, 1.0f}});
        r.data.m_iFlag = 2;
        r.tick = 0.001;   // fast moves: the drag clock counts at least 10 ms between them
        const int x = r.env->X(0.5f), y = int(r.env->Y(0.1f));
        r.Drag(x, y, x, y - 150, 0, 10);
        EXPECT_GE(r.data.m_Points[0][3], 0.0f);
        EXPECT_LT(r.data.m_Points[0][3], 1.0f);
        r.Drag(x, y, x, y + 400, 0, 10);
        EXPECT_EQ(r.data.m_Points[0][3], 2.0f);
        r.Mouse(kMouseRBDC, x, y);
        EXPECT_EQ(r.data.m_Points[0][3], 0.0f);
        EXPECT_EQ(r.holder->texts.back(), "Slope:  2.00");
    }
}

TEST(EnvelopeMouse, LoopMarkersMoveFromPointToPoint)
{
    Rig r(CEnvelopeControl::kEnvelope);
    r.env->m_bShowMarkers = true;
    r.Points({{0.0f, 0.0f, 1.0f, 1.0f},
              {0.2f, 0.8f, 1.0f, 1.0f},
              {0.4f, 0.6f, 1.0f, 1.0f},
              {0.6f, 0.5f, 1.0f, 1.0f},
              {0.8f, 0.3f, 1.0f, 1.0f},
              {1.0f, 0.0f, 1.0f, 1.0f}});
    r.data.m_iMarker1 = 1;
    r.data.m_iMarker2 = 3;
    const int top = 2;   // in the top band
    EXPECT_EQ(r.env->MarkerAt(r.PX(1) + 1, top), 2);
    EXPECT_EQ(r.env->MarkerAt(r.PX(3) - 1, top), 3);
    EXPECT_EQ(r.env->MarkerAt(r.PX(3) - 1, r.env->Height() / 2), 0) << "only in the bands";
    // The loop start cannot pass the loop end; the loop end goes as far as the last point.
    r.Drag(r.PX(1) + 1, top, r.PX(5) + 10, top);
    EXPECT_EQ(r.data.m_iMarker1, 3);
    r.Drag(r.PX(3) - 1, top, r.env->Width(), top);
    EXPECT_EQ(r.data.m_iMarker2, 5);
    r.Drag(r.PX(5) - 1, top, r.PX(4) - 10, top);
    EXPECT_EQ(r.data.m_iMarker2, 4);
    EXPECT_EQ(r.ReleaseNotes(), 3);
    EXPECT_EQ(r.data.m_iCount, 6);
    EXPECT_EQ(r.data.m_Points[1][0], 0.2f) << "no point moved";
}

TEST(EnvelopeMouse, StepSequenceEdits)
{
    Rig r(CEnvelopeControl::kSteps);
    r.Steps(16, 0.5f, 1.0f, 0.5f);
    const int w = r.env->Width();
    auto stepX = [&](int i) { return r.env->X((float(i) + 0.5f) / 64.0f); };
    // A click sets the amplitude from the height; a drag across sets each step it passes.
    const int y = int(r.env->Y(0.75f));
    r.Drag(stepX(3), y, stepX(6), y);
    for (int i = 3; i <= 6; i++) EXPECT_NEAR(r.data.m_Points[i][1], 0.75f, 0.03f) << i;
    EXPECT_EQ(r.data.m_Points[2][1], 0.5f);
    EXPECT_EQ(r.data.m_Points[7][1], 0.5f);
    EXPECT_EQ(r.holder->texts.back().compare(0, 11, "Amplitude: "), 0);
    EXPECT_EQ(r.ReleaseNotes(), 1);

    // Shift drags the step time (right longer) and the slope (up steeper).
    const float slope = r.data.m_Points[9][2];
    r.Drag(stepX(9), y, stepX(9) + w / 32, y - 60, kMouseShift);
    EXPECT_GT(r.data.m_Points[9][3], 0.5f);
    EXPECT_LE(r.data.m_Points[9][3], 1.0f);
    EXPECT_GT(r.data.m_Points[9][2], slope);
    EXPECT_EQ(r.holder->texts.back().compare(0, 10, "Steptime: "), 0);

    // The step point moves its time between its neighbours; a double click puts it back.
    r.data.m_Points[5][1] = 0.5f;
    r.Drag(r.PX(5), r.PY(5), r.PX(7) + 30, r.PY(5));
    EXPECT_EQ(r.data.m_Points[5][0], r.data.m_Points[6][0]);
    char text[64];
    const int amplitude = int(r.data.m_Points[5][1] * 127.0f);
    std::snprintf(text, sizeof text, "Amplitude: % 3d  Stepoffset:  1.00 ", amplitude);
    EXPECT_EQ(r.holder->texts.back(), text);
    r.Mouse(kMouseLBDC, r.PX(5), r.PY(5));
    r.Mouse(kMouseLBUP, r.PX(5), r.PY(5));
    EXPECT_EQ(r.data.m_Points[5][0], 5.0f / 64.0f);
    std::snprintf(text, sizeof text, "Amplitude: % 3d  Stepoffset:  0.00 ", amplitude);
    EXPECT_EQ(r.holder->texts.back(), text);
}

TEST(EnvelopeMouse, NotePatternLevelsAndSwitches)
{
    const int L = 37, K = (L - 1) / 2;
    auto level = [&](int n) { return float(n - K) / float(L) + 0.5f; };
    Rig r(CEnvelopeControl::kNotes);
    r.env->m_iNoteLevels = L;
    r.env->m_iBaseNote = 48;
    r.env->m_iTop = 30;
    r.Steps(16, level(K), 1.0f, 1.0f);
    auto stepX = [&](int i) { return r.env->X((float(i) + 0.5f) / 64.0f); };
    const int yMid = r.env->Height() / 2 + 10;

    struct Case {
        const char* what;
        int y;   // where the drag ends
        bool shift;
        bool off;
        int maxLevel;   // the highest level reached (-1 when off)
    } cases[] = {
        {"below the lowest level the note goes off", r.env->Height() + 50, false, true, -1},
        {"above the top it stops at the highest level", -400, false, false, L - 1},
        {"with Shift one octave higher", -400, true, false, L - 1 + 12},
    };
    for (const Case& c : cases) {
        r.data.m_Points[4][1] = level(K);
        r.data.m_Points[4][2] = 1.0f;
        r.Drag(stepX(4), yMid, stepX(4), c.y, 0, 4, c.shift ? uint32_t(kMouseShift) : 0u);
        if (c.off) {
            EXPECT_EQ(r.data.m_Points[4][1], 0.0f) << c.what;
            EXPECT_LT(r.data.m_Points[4][2], 0.0f) << c.what;
            EXPECT_EQ(r.holder->texts.back(), "Note: off ") << c.what;
        } else {
            EXPECT_FLOAT_EQ(r.data.m_Points[4][1], level(c.maxLevel)) << c.what;
            EXPECT_GT(r.data.m_Points[4][2], 0.0f) << c.what;
            char text[64];
            std::snprintf(text, sizeof text, "Note: %s  (%+d)", GetNoteName(48 + c.maxLevel), c.maxLevel);
            EXPECT_EQ(r.holder->texts.back(), text) << c.what;
        }
    }

    // A click in the top row switches the step off; dragging along the row switches the
    // others it passes off too, and a click on an off step switches it on again.
    r.Steps(16, level(K), 1.0f, 1.0f);
    r.Drag(stepX(2), 5, stepX(5), 5);
    for (int i = 0; i < 8; i++) EXPECT_EQ(r.data.m_Points[i][2] < 0.0f, i >= 2 && i <= 5) << i;
    r.Click(stepX(3), 5);
    EXPECT_GT(r.data.m_Points[3][2], 0.0f);
    EXPECT_EQ(r.data.m_Points[3][1], level(K)) << "the value stays";
    EXPECT_EQ(r.env->m_iStepToggle, -1);
}

TEST(EnvelopeMouse, WheelZoomAndPanKeepTheViewInRange)
{
    Rig r(CEnvelopeControl::kEnvelope);
    r.Points({{0.0f, 0.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}});
    const int W = r.env->Width(), M = r.env->m_iMargin;
    r.Mouse(kMouseMMOV, M + (W - 2 * M) / 2, 100);
    // One notch up: a quarter less time visible; with Shift 2.5 % less of the values.
    r.root.DeliverWheel(0, 120);
    EXPECT_NEAR(1.0 / r.env->m_fXZoom, 0.75, 1e-4);
    EXPECT_EQ(r.env->m_fYZoom, 1.0f);
    r.root.m_iModifiers = kModShift;
    r.root.DeliverWheel(0, 120);
    r.root.m_iModifiers = 0;
    EXPECT_NEAR(1.0 / r.env->m_fYZoom, 0.975, 1e-4);
    EXPECT_NEAR(1.0 / r.env->m_fXZoom, 0.75, 1e-4);
    EXPECT_EQ(r.holder->texts.back().compare(0, 7, "Zoom: ("), 0);
    // Zooming around the middle moves the offset so that the middle stays.
    EXPECT_NEAR(r.env->m_fXOffset, 0.125, 0.002);
    // Far in: never fewer units than the plot's columns; far out: the whole range.
    for (int i = 0; i < 60; i++) r.root.DeliverWheel(0, 120);
    const double R = std::trunc(44100 * 30.000002);
    EXPECT_NEAR(r.env->m_fXZoom, R / (W - 2 * M), 1e-2);
    EXPECT_GE(r.env->m_fXOffset, 0.0f);
    EXPECT_LE(r.env->m_fXOffset, 1.0f - 1.0f / r.env->m_fXZoom);
    for (int i = 0; i < 80; i++) r.root.DeliverWheel(0, -120);
    EXPECT_EQ(r.env->m_fXZoom, 1.0f);
    EXPECT_EQ(r.env->m_fXOffset, 0.0f);

    // The middle button pans within the range and its double click resets the view.
    r.root.DeliverWheel(0, 240);
    r.Mouse(kMouseMBDN, 200, 100);
    EXPECT_TRUE(r.Captured());
    r.Mouse(kMouseMMOV, 150, 100, 0x10);
    EXPECT_GT(r.env->m_fXOffset, 0.0f);
    // The shells do not always report the middle button on a move: the pan goes on.
    r.Mouse(kMouseMMOV, -5000, 100);
    EXPECT_TRUE(r.Captured());
    EXPECT_LE(r.env->m_fXOffset, 1.0f - 1.0f / r.env->m_fXZoom + 1e-6f);
    r.Mouse(kMouseMBUP, -5000, 100);
    EXPECT_FALSE(r.Captured());
    r.Mouse(kMouseMBDC, 200, 100);
    EXPECT_EQ(r.env->m_fXZoom, 1.0f);
    EXPECT_EQ(r.env->m_fXOffset, 0.0f);
    EXPECT_EQ(r.env->m_fYZoom, 1.0f);
    EXPECT_TRUE(r.holder->notes.empty()) << "the view is no edit";
    EXPECT_EQ(r.data.m_Points[1][1], 1.0f);
}

TEST(EnvelopeMouse, ALostReleaseOrLeavingEndsTheDrag)
{
    struct Case {
        const char* what;
        int end;   // 0 a move without the button, 1 the mouse leaves, 2 a new press
    } cases[] = {{"lost release", 0}, {"mouse leave", 1}, {"new press", 2}};
    for (const Case& c : cases) {
        Rig r(CEnvelopeControl::kEnvelope);
        r.Points({{0.0f, 0.0f, 1.0f, 1.0f}, {0.5f, 0.5f, 1.0f, 1.0f}, {1.0f, 0.0f, 1.0f, 1.0f}});
        r.Mouse(kMouseMMOV, r.PX(1), r.PY(1));
        r.Mouse(kMouseLBDN, r.PX(1), r.PY(1));
        r.Mouse(kMouseMMOV, r.PX(1), r.PY(1) - 10, kMouseButtonHeld);
        ASSERT_TRUE(r.Captured()) << c.what;
        const float value = r.data.m_Points[1][1];
        if (c.end == 0) r.Mouse(kMouseMMOV, r.PX(1), r.PY(1) - 40);
        if (c.end == 1) r.root.BroadcastMouseLeave();
        if (c.end == 2) r.Mouse(kMouseLBDN, r.env->Width() - 2, 2);
        EXPECT_FALSE(r.Captured()) << c.what;
        EXPECT_EQ(r.env->m_iSelection, -1) << c.what;
        EXPECT_EQ(r.env->m_iDragState, 0) << c.what;
        EXPECT_EQ(r.ReleaseNotes(), 1) << c.what;
        r.Mouse(kMouseMMOV, r.PX(1), r.PY(1) - 60, kMouseButtonHeld);
        EXPECT_EQ(r.data.m_Points[1][1], value) << c.what << ": later moves edit nothing";
    }
    // Control starts a pan drag, which a lost release ends too.
    Rig r(CEnvelopeControl::kEnvelope);
    r.Mouse(kMouseLBDN, 100, 100, kMouseControl);
    EXPECT_TRUE(r.Captured());
    EXPECT_EQ(r.env->m_iDragState, 10);
    r.Mouse(kMouseMMOV, 90, 100);
    EXPECT_FALSE(r.Captured());
    EXPECT_EQ(r.env->m_iDragState, 0);
    EXPECT_TRUE(r.holder->notes.empty());
}

TEST(EnvelopeMouse, WithoutAContainerClicksOnlyRedraw)
{
    Rig r(CEnvelopeControl::kEnvelope);
    r.env->m_pContainer = nullptr;
    for (int kind : {0, 1, 2}) {
        r.env->m_iKind = kind;
        for (uint32_t flags : {0u, uint32_t(kMouseShift)}) {
            r.Drag(50, 50, 150, 120, flags);
            r.Mouse(kMouseLBDC, 50, 50);
            r.Mouse(kMouseRBDC, 50, 50);
        }
        r.Mouse(kMouseRBDN, 50, 50);
        r.Mouse(kMouseRBUP, 50, 50);
    }
    EXPECT_FALSE(r.Captured());
    EXPECT_TRUE(r.holder->notes.empty());
}

TEST(EnvelopeMouse, ScaleKeyboardKeysToggleTheMask)
{
    Rig r(CEnvelopeControl::kNotes);
    r.env->m_iScaleMode = 1;
    r.data.m_iScaleMask = g_uScaleMasks[1];   // Ionian
    r.data.UpdateScaleTable();
    CRect c, cs;
    ASSERT_TRUE(r.env->KeyRect(0, &c));
    ASSERT_TRUE(r.env->KeyRect(1, &cs));
    // The lower part of C is C; where C# lies over C it is C#.
    EXPECT_EQ(r.env->KeyAt(c.left + 2, c.bottom - 2), 0);
    EXPECT_EQ(r.env->KeyAt(cs.left + 1, cs.top + 1), 1);
    EXPECT_EQ(r.env->KeyAt(5, 20), -1);
    r.Click(cs.left + 1, cs.top + 1);
    EXPECT_EQ(r.data.m_iScaleMask, g_uScaleMasks[1] | 4u);
    EXPECT_EQ(r.data.m_iScaleTable[0][1], 0) << "the table is rebuilt";
    r.Click(c.left + 2, c.bottom - 2);
    EXPECT_EQ(r.data.m_iScaleMask, (g_uScaleMasks[1] | 4u) & ~2u);
    EXPECT_TRUE(r.holder->notes.empty());
}

TEST(EnvelopeMouse, MenusShowTheCheckedItemAndForwardTheChoice)
{
    // The scale menu: the container's scale checked; a choice goes to the owner unapplied.
    {
        Rig r(CEnvelopeControl::kNotes);
        r.env->m_iScaleMode = 1;
        r.data.m_iScaleMask = g_uScaleMasks[4];   // Lydian
        g_answer = 9623;
        r.Mouse(kMouseRBDN, 50, 50);
        r.Mouse(kMouseRBUP, 50, 50);
        ASSERT_EQ(g_shown.size(), 1u);
        const Menu& top = g_shown[0];
        ASSERT_EQ(top.items.size(), 4u);
        EXPECT_EQ(top.items[0].text, "Scale");
        EXPECT_EQ(top.items[1].text, "-");
        EXPECT_EQ(top.items[2].text, "Semi +1");
        EXPECT_EQ(top.items[2].id, 9602);
        EXPECT_EQ(top.items[3].id, 9603);
        const Menu* scales = top.items[0].submenu;
        ASSERT_TRUE(scales);
        ASSERT_EQ(scales->items.size(), 30u);
        EXPECT_EQ(scales->items[0].text, "Chromatic");
        EXPECT_EQ(scales->items[0].id, 9622);
        EXPECT_EQ(scales->items[29].text, "Octave Interval");
        EXPECT_EQ(scales->items[29].id, 9651);
        for (size_t i = 0; i < 30; i++) EXPECT_EQ(scales->items[i].checked, i == 4) << i;
        ASSERT_EQ(r.holder->notes.size(), 1u);
        EXPECT_EQ(r.holder->notes[0].id, 9623);
        EXPECT_FALSE(r.holder->notes[0].release);
        EXPECT_EQ(r.data.m_iScaleMask, g_uScaleMasks[4]);
    }
    // The pattern menu of a step sequence: the pattern the container holds checked, no other.
    {
        Rig r(CEnvelopeControl::kSteps);
        r.env->m_iSteps = 16;
        r.data.SetPresetPattern(5, true, 24, false);
        std::vector<float> before(&r.data.m_Points[0][0], &r.data.m_Points[0][0] + 4 * 64);
        g_answer = 9641;
        r.Mouse(kMouseRBDN, 50, 50);
        r.Mouse(kMouseRBUP, 50, 50);
        ASSERT_EQ(g_shown.size(), 1u);
        ASSERT_EQ(g_shown[0].items.size(), 1u) << "kind 1: the submenu alone";
        EXPECT_EQ(g_shown[0].items[0].text, "Pattern ");
        const Menu* patterns = g_shown[0].items[0].submenu;
        ASSERT_TRUE(patterns);
        ASSERT_EQ(patterns->items.size(), 40u);
        for (size_t i = 0; i < 40; i++) {
            EXPECT_EQ(patterns->items[i].text, std::to_string(i + 1));
            EXPECT_EQ(patterns->items[i].id, int(9602 + i));
            EXPECT_EQ(patterns->items[i].checked, i == 5) << i;
        }
        ASSERT_EQ(r.holder->notes.size(), 1u);
        EXPECT_EQ(r.holder->notes[0].id, 9641);
        EXPECT_EQ(std::vector<float>(&r.data.m_Points[0][0], &r.data.m_Points[0][0] + 4 * 64), before);
    }
    // The note pattern adds the semitone and export items.
    {
        Rig r(CEnvelopeControl::kNotes);
        r.env->m_iSteps = 16;
        r.Mouse(kMouseRBDN, 50, 50);
        ASSERT_EQ(g_shown.size(), 1u);
        const auto& items = g_shown[0].items;
        ASSERT_EQ(items.size(), 6u);
        const char* texts[] = {"Pattern ", "-", "Semi +1", "Semi -1", "-", "Export MIDI..."};
        const int ids[] = {-1, 0, 9699, 9700, 0, 9701};
        for (size_t i = 0; i < 6; i++) {
            EXPECT_EQ(items[i].text, texts[i]);
            EXPECT_EQ(items[i].id, ids[i]);
        }
        EXPECT_TRUE(r.holder->notes.empty()) << "dismissed";
    }
}
