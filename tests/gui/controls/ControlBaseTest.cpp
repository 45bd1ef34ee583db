// The control base: notifying the owner, binding, wheel steps and the host edit gestures,
// including their way out of nested sub-patches.
#include <gtest/gtest.h>

#include <memory>

#include "ControlRig.h"
#include "Instrument.h"
#include "Param.h"
#include "PatchMachine.h"
#include "gui/KnobControls.h"

using namespace controltest;

namespace {

class CallbackProbe : public CMyCallbackClass {
public:
    int OnCallback(int id, int) override
    {
        ids.push_back(id);
        return answer;
    }
    std::vector<int> ids;
    int answer = 7;
};

std::unique_ptr<CParam> MakeParam(float lo, float hi, float value, unsigned flags = kParamModulatable)
{
    std::unique_ptr<CParam> p(new CParam);
    p->Init("Cut", int(flags), "Cutoff", lo, hi, value);
    p->SetValue(value);
    return p;
}

}   // namespace

TEST(ControlBase, NotifyOwnerRoutes)
{
    Rig rig;
    CControl c;
    c.m_uCommandId = 0x16001;   // dispatched truncated to 16 bits
    EXPECT_EQ(c.NotifyOwner(0), 0);   // nobody to tell
    c.m_pOwner = rig.panel;
    EXPECT_EQ(c.NotifyOwner(0), 0);
    EXPECT_EQ(c.NotifyOwner(6005), 0);
    ASSERT_EQ(rig.panel->commands, (std::vector<uint32_t>{0x6001, 6005}));
    c.m_bNotifyEnabled = false;
    EXPECT_EQ(c.NotifyOwner(0), 0);
    EXPECT_EQ(rig.panel->commands.size(), 2u);
    c.m_bNotifyEnabled = true;
    CallbackProbe probe;
    c.m_pOwner = nullptr;
    c.m_pCallbackTarget = &probe;
    EXPECT_EQ(c.NotifyOwner(0), 7);   // the target's answer comes back
    EXPECT_EQ(probe.ids, (std::vector<int>{0x16001}));
}

TEST(ControlBase, SetParamsBindTheChosenOne)
{
    auto a = MakeParam(0, 1, 0), b = MakeParam(0, 1, 0), c = MakeParam(0, 1, 0), d = MakeParam(0, 1, 0);
    struct Case {
        int kind;
        unsigned which;
        CParam* want;
    } cases[] = {
        {2, 0, a.get()}, {2, 5, b.get()}, {3, 1, b.get()}, {3, 2, c.get()},
        {3, 5, a.get()}, {4, 3, d.get()}, {4, 4, a.get()},
    };
    for (const Case& k : cases) {
        CControl control;
        control.SetParam(a.get());
        if (k.kind == 2) control.SetParams2(int(k.which), a.get(), b.get());
        if (k.kind == 3) control.SetParams3(k.which, a.get(), b.get(), c.get());
        if (k.kind == 4) control.SetParams4(k.which, a.get(), b.get(), c.get(), d.get());
        EXPECT_EQ(control.GetParam(), k.want) << k.kind << " " << k.which;
    }
}

TEST(ControlBase, WheelSteps)
{
    Rig rig;
    Strip strip(10, 10, 65);
    struct Case {
        bool stepped;
        float lo, hi, start;
        int delta;
        bool shift;
        float want;
    } cases[] = {
        {false, 0, 1, 0.5f, 120, false, 0.55f},  {false, 0, 1, 0.5f, 120, true, 0.5025f},
        {false, 0, 1, 0.5f, -120, false, 0.45f}, {false, -2, 2, 0.0f, 120, false, 0.2f},
        {false, 0, 1, 0.98f, 120, false, 1.0f},  {true, 0, 10, 3.0f, 120, false, 4.0f},
        {true, 0, 10, 3.0f, 60, false, 3.0f},    {true, 0, 10, 3.0f, -240, false, 1.0f},
    };
    for (const Case& k : cases) {
        auto p = MakeParam(k.lo, k.hi, k.start);
        CKnobControl knob(0, 0, p.get(), &strip.pic, 6001, rig.panel, rig.panel, nullptr);
        knob.SetStepped(k.stepped);
        rig.panel->commands.clear();
        p->m_bUserChanged = 0;
        EXPECT_EQ(knob.OnMouseWheel(k.shift ? uint32_t(kMouseShift) : 0u, k.delta), 1);
        EXPECT_NEAR(knob.GetValue(), k.want, 1e-6) << k.delta << (k.shift ? " shift" : "");
        // Every step notifies the owner (the panel writes the parameter) and marks it touched;
        // no edit gesture goes to the host.
        EXPECT_EQ(rig.panel->commands, (std::vector<uint32_t>{6001}));
        EXPECT_EQ(p->m_bUserChanged, 1);
        EXPECT_TRUE(rig.server.calls.empty());
    }
    CKnobControl unbound(0, 0, nullptr, &strip.pic, 6001, rig.panel, rig.panel, nullptr);
    rig.panel->commands.clear();
    EXPECT_EQ(unbound.OnMouseWheel(0, 120), 0);
    EXPECT_TRUE(rig.panel->commands.empty());
}

TEST(ControlBase, EditGesturesAtTheTopLevel)
{
    Rig rig;
    Strip strip(10, 10, 65);
    struct Case {
        int index;
        bool linked;
        bool own;   // an automation slot's own parameter, on the panel in the patch window
        std::vector<std::string> want;
    } cases[] = {
        {12, true, false, {"BeginEdit(12)", "EndEdit(12)"}}, {-1, true, false, {}},  {12, false, false, {}},
        {3, true, true, {"BeginEdit(3)", "EndEdit(3)"}},     {200, true, false, {}},
    };
    for (const Case& k : cases) {
        auto p = MakeParam(0, 1, 0.5f);
        p->m_iAutomationIndex = k.index;
        p->m_bHasControl = k.linked;
        p->m_bAutomationOwn = k.own;
        CKnobControl knob(0, 0, p.get(), &strip.pic, 6001, k.own ? rig.topPanel : rig.panel, rig.panel, nullptr);
        rig.server.calls.clear();
        knob.BeginEdit();
        knob.EndEdit();
        EXPECT_EQ(rig.server.calls, k.want) << k.index;
    }
}

namespace {

// A program holding a sub-patch module whose inner patch holds another one: module slot
// controls link to automation slots of the patch around them.
struct Nest {
    std::unique_ptr<CInstrument> outer{new CInstrument}, middle{new CInstrument};
    std::unique_ptr<CPatchMachineGenerator> top{new CPatchMachineGenerator}, inner{new CPatchMachineGenerator};
    Nest()
    {
        top->m_pInstrument = outer.get();   // in the program
        middle->m_pParent = top.get();   // top's inner patch
        inner->m_pInstrument = middle.get();   // in the inner patch
    }
    static void Link(CPatchMachine* m, int control, int slot)
    {
        m->m_pControls[control]->m_bHasControl = 1;
        m->m_pControls[control]->m_iAutomationIndex = slot;
    }
};

}   // namespace

TEST(ControlBase, SubPatchPerformEditMapsThroughTheSlotRange)
{
    struct Case {
        float lo, hi, value;
        const char* want;
    } cases[] = {
        {0.25f, 0.75f, 0.5f, "PerformEdit(3, 0.5)"}, {0.6f, 1.0f, 0.5f, "PerformEdit(3, 0)"},   // clamped from -0.25
        {0.0f, 0.5f, 0.75f, "PerformEdit(3, 1)"},   // clamped from 1.5
        {0.5f, 0.5f, 0.7f, "PerformEdit(3, 0)"},   // an empty range divides by nothing
        {0.0f, 1.0f, -3.0f, "PerformEdit(3, 0)"},
    };
    for (const Case& k : cases) {
        Nest n;
        RecordingServer server;
        Nest::Link(n.top.get(), 0, 3);
        n.outer->m_Controls[3].m_fRangeMin = k.lo;
        n.outer->m_Controls[3].m_fRangeMax = k.hi;
        SubPatchPerformEdit(n.top.get(), 0, &server, k.value);
        EXPECT_EQ(server.calls, (std::vector<std::string>{k.want})) << k.lo << ".." << k.hi;
    }
}

TEST(ControlBase, SubPatchWalkEndsSafely)
{
    {   // Two levels: the inner module's control 2 -> slot 5 of the inner patch -> top's control 5 -> slot 40.
        Nest n;
        RecordingServer server;
        Nest::Link(n.inner.get(), 2, 5);
        Nest::Link(n.top.get(), 5, 40);
        SubPatchBeginEdit(n.inner.get(), 2, &server);
        SubPatchEndEdit(n.inner.get(), 2, &server);
        SubPatchPerformEdit(n.inner.get(), 2, &server, 1.0f);
        EXPECT_EQ(server.calls, (std::vector<std::string>{"BeginEdit(40)", "EndEdit(40)", "PerformEdit(40, 1)"}));
        EXPECT_FLOAT_EQ(n.top->m_pControls[5]->m_fValue, 1.0f);
    }
    {   // Index 8 at the second level, an unlinked control, an index past the controls.
        Nest n;
        RecordingServer server;
        Nest::Link(n.inner.get(), 2, 8);
        SubPatchBeginEdit(n.inner.get(), 2, &server);
        SubPatchBeginEdit(n.inner.get(), 3, &server);
        SubPatchBeginEdit(n.inner.get(), 8, &server);
        SubPatchBeginEdit(n.inner.get(), -1, &server);
        SubPatchBeginEdit(nullptr, 0, &server);
        EXPECT_TRUE(server.calls.empty());
    }
    {   // A damaged chain that leads back to itself ends without a call.
        Nest n;
        RecordingServer server;
        Nest::Link(n.inner.get(), 1, 1);
        n.middle->m_pParent = n.inner.get();
        SubPatchPerformEdit(n.inner.get(), 1, &server, 0.5f);
        EXPECT_TRUE(server.calls.empty());
    }
}

TEST(ControlBase, EditGesturesInsideASubPatch)
{
    Rig rig;
    Nest n;
    Nest::Link(n.top.get(), 4, 17);
    rig.window->level = 1;
    rig.window->shown = n.top.get();
    Strip strip(10, 10, 65);
    auto p = MakeParam(0, 1, 0.5f);
    p->m_bHasControl = 1;
    p->m_iAutomationIndex = 4;   // slot 4 of the inner patch
    CKnobControl knob(0, 0, p.get(), &strip.pic, 6001, rig.panel, rig.panel, nullptr);
    knob.BeginEdit();
    knob.EndEdit();
    EXPECT_EQ(rig.server.calls, (std::vector<std::string>{"BeginEdit(17)", "EndEdit(17)"}));
}
