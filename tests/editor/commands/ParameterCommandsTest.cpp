// The parameter menu of a module panel's control, the knob menu of a control panel knob and
// their commands, and module presets, on the real engine with the editor open on "Velmora
// Bass" program 0 ("Saw Voice": Osc 1 -> Amplifier -> NotePitch -> Output).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Box.h"
#include "EventControl.h"
#include "Instrument.h"
#include "MsgBox.h"
#include "Param.h"
#include "ParamKinds.h"
#include "Storage.h"
#include "WindowRig.h"
#include "editor/Frame.h"
#include "gui/Composites.h"
#include "gui/KnobControls.h"
#include "gui/PopupMenu.h"
#include "gui/Resource.h"
#include "modules/controllers/Pitch.h"

using namespace windowtest;

namespace {

// Global state that outlives a single test, so SetUp empties it; an answer left in the queue would
// otherwise go to the first dialog of the next test.
std::vector<std::string> g_answers;   // texts the string dialog answers, in order

// Takes the front answer off the queue, so each text serves one dialog. With none queued it
// returns 0 and leaves the text alone; the buffer must hold kAppTextSize bytes.
int AnswerString(const char*, const char*, char* text, void*)
{
    if (g_answers.empty()) return 0;
    std::snprintf(text, kAppTextSize, "%s", g_answers.front().c_str());
    g_answers.erase(g_answers.begin());
    return 1;
}

// Records an edit without its index or value, so that neighbouring edits become equal entries
// which Pushed can fold into one counted line.
class CountingHost : public Host {
public:
    void PerformEdit(int32_t, float) override { calls.push_back("PerformEdit"); }
    // The calls from the first program change on, with the runs of PerformEdit counted.
    std::vector<std::string> Pushed() const
    {
        // Folding rewrites the last entry: three edits in a row become "PerformEdit x1", then x2,
        // then x3. The prefix "PerformEdit x" is 13 characters long, so substr(13) is the count
        // alone. Another call in between ends the run and the next edit starts again at x1.
        std::vector<std::string> out;
        bool started = false;
        for (const std::string& c : calls) {
            // Once set, the flag stays set, so edits reported before the first program change are
            // dropped and everything after it is kept.
            started |= c.rfind("ForceProgramChange", 0) == 0;
            if (!started) continue;
            if (c == "PerformEdit" && !out.empty() && out.back().rfind("PerformEdit x", 0) == 0)
                out.back() = "PerformEdit x" + std::to_string(std::stoi(out.back().substr(13)) + 1);
            else out.push_back(c == "PerformEdit" ? "PerformEdit x1" : c);
        }
        return out;
    }
};

// Opens the editor on a new rig for each test, with the window reporting to a recording host.
// Tests follow one pattern: Open right-clicks a control, Lines, Sub and Top read the menus this
// built, and SendCommand then runs an item by its id. Menu texts and marks are those of the last
// opening, so a test that changes a parameter directly opens the menu again before reading it.
class ParamMenus : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here leaves SetUp at once and keeps the test body from running, so no test meets
        // the null rig and window.
        if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
        rig.reset(new WindowRig());
        w = rig->W();
        w->m_pServer = &host;
        host.synth = rig->synth;
        rig->Root()->AppDialogGetString = AnswerString;
        g_answers.clear();
        g_alerts.clear();
    }
    CBox* Box(const char* name) { return w->m_pPatch->FindBox(name); }
    // A null box or an unknown name gives a null result and a recorded failure, but the test goes
    // on; the caller has to expect null.
    static CParam* Param(CBox* b, const char* name)
    {
        CMachine* m = b ? b->m_pMachine : nullptr;
        for (int i = 0; m && i < m->m_iParamCount; i++)
            if (m->m_pParams[i] && std::strcmp(m->m_pParams[i]->m_pszName, name) == 0) return m->m_pParams[i];
        ADD_FAILURE() << "no parameter " << name;
        return nullptr;
    }
    // The control of the box's panel bound to the parameter. A module shown with the plain
    // panel (one slider on "Out") has that slider bound to the parameter instead.
    CControl* Control(CBox* b, CParam* q)
    {
        CFrame* f = w->FindFrame(b);
        CComponent* panel = f ? f->m_pComponent : nullptr;
        CControl* any = nullptr;
        // One index runs over both tables: 0 to 19 are knobs, 20 to 39 are sliders, so k = 23
        // reads slider 3. The first control found is remembered as the fallback.
        for (int k = 0; panel && k < 40; k++) {
            CControl* c = k < 20 ? panel->m_pKnobs[k] : panel->m_pSliders[k - 20];
            if (c && c->m_pParam == q) return c;
            if (c && !any) any = c;
        }
        // Changes the panel: the fallback control stays bound to q afterwards, and what it was
        // bound to before is not restored.
        if (any) any->SetParam(q);
        return any;
    }
    // Right click on the control of `name` in the box's panel: the parameter menu opens.
    CParam* Open(const char* box, const char* name)
    {
        CBox* b = Box(box);
        CParam* q = Param(b, name);
        CControl* c = Control(b, q);
        // EXPECT, not ASSERT, because a fatal assertion needs a function returning void. The check
        // below then returns the parameter without a click, and no new menu is opened.
        EXPECT_NE(c, nullptr) << name;
        CFrame* f = w->FindFrame(b);
        if (!c || !f) return q;
        // The click reaches the part of the composite that draws the value.
        CModControl* composite = dynamic_cast<CModControl*>(c);
        CControl* clicked = composite && composite->m_pInner ? composite->m_pInner : c;
        clicked->OnRButtonDown(0, CPoint{2, 2});
        return q;
    }
    // "text id [checked|disabled]" of each item of a menu.
    static std::vector<std::string> Lines(const CPopupMenu* m)
    {
        std::vector<std::string> out;
        if (!m) return out;
        const Menu& native = g_menus[Handle(m->m_pNative)];
        for (size_t i = 0; i < native.items.size(); i++) {
            std::string line = native.items[i].first;
            // A separator or an item with a negative id shows its text only.
            if (native.items[i].second >= 0 && line != "-") line += " " + std::to_string(native.items[i].second);
            auto s = native.states.find(int(i));
            // States are keyed by item position, not by id. Each position holds one value, so a
            // line ends in at most one mark; an item without a state, or with a value such as 4
            // (unchecked), gets none.
            if (s != native.states.end() && s->second == 3) line += " [checked]";
            if (s != native.states.end() && s->second == 1) line += " [disabled]";
            out.push_back(line);
        }
        return out;
    }
    // The submenu of the open parameter menu whose first item reads `first`.
    CPopupMenu* Sub(const std::string& first)
    {
        // The first match in submenu order wins, so where several lists begin with the same text
        // only the earliest can be found this way. The count is tested first, so item 0 is never
        // asked of an empty submenu.
        for (int k = 0; k < Internals(w).m_iParamSubmenuCount; k++)
            if (Internals(w).m_pParamSubmenus[k]->m_iCount > 0 &&
                first == Internals(w).m_pParamSubmenus[k]->ItemText(0))
                return Internals(w).m_pParamSubmenus[k];
        return nullptr;
    }
    std::vector<std::string> Top() { return Lines(Internals(w).m_pParamMenu); }
    // Compares whole lines, marks included: "Headroom" does not match "Headroom [disabled]", so
    // finding the bare text also proves that the item is enabled and unchecked.
    static bool Has(const std::vector<std::string>& lines, const std::string& line)
    {
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    }

    std::unique_ptr<WindowRig> rig;
    CountingHost host;
    // Taken from the rig once, in SetUp, and not fetched again; a command that rebuilds the editor
    // would call for a new rig->W().
    CInstrumentWindowComponent* w = nullptr;
};

}   // namespace

TEST_F(ParamMenus, FreqOfOsc1OffersItsSourcesRangeAndScale)
{
    CParam* q = Open("Generator1", "Freq");
    ASSERT_NE(Internals(w).m_pParamMenu, nullptr);
    // Source ids are 13200 plus the box's position in this list, and "none" takes the id after the
    // last box. With three boxes that is 13203, and it is checked because the parameter has no
    // source yet.
    EXPECT_EQ(Lines(Internals(w).m_pSourceMenu),
              (std::vector<std::string>{"New 7005", "-", "Generator1 13200", "Controller1 13201", "Amplifier1 13202",
                                        "none 13203 [checked]"}));
    const std::vector<std::string> top = Top();
    ASSERT_GE(top.size(), 6u);
    // Only the first six items are compared; those after them depend on the parameter's flags,
    // which the blocks below look at one by one.
    EXPECT_EQ(std::vector<std::string>(top.begin(), top.begin() + 6),
              (std::vector<std::string>{"Input", "Reset 8401", "Mod.Mode", "-", "Show Mod 8402", "Control"}));
    EXPECT_EQ(Lines(Sub("Linear")), (std::vector<std::string>{"Linear 8826 [checked]", "Range Scaled 8827"}));
    // Range and scale lists of the parameter's kinds, the selection checked.
    if (q->m_iFlags & kParamRangeIndex) {
        // The expected texts come from the same choice tables as the parameter's kind, and the id
        // of a range item is 9450 plus its index, so 9451 below must select index 1.
        const ParamChoiceList& list = RangeKindChoices(q->m_iRangeKind);
        CPopupMenu* range = Sub(list.items ? list.items[0] : "");
        ASSERT_NE(range, nullptr);
        EXPECT_EQ(range->m_iCount, RangeKindItemCount(q->m_iRangeKind, q->m_iRangeLimit));
        EXPECT_TRUE(Has(Lines(range), std::string(list.items[q->m_iRangeIndex]) + " " +
                                          std::to_string(9450 + q->m_iRangeIndex) + " [checked]"));
        // Choosing an item stores it.
        w->SendCommand(9450 + 1);
        EXPECT_EQ(q->m_iRangeIndex, 1);
    }
    if (q->m_iFlags & kParamPower) {
        // Scale items work like range items, with ids counted from 7744 and the choice kept in
        // m_iPower.
        const ParamChoiceList& list = ScaleKindChoices(q->m_iUnits);
        CPopupMenu* scale = Sub(list.items[0]);
        ASSERT_NE(scale, nullptr);
        EXPECT_TRUE(Has(Lines(scale), std::string(list.items[q->m_iPower]) + " " + std::to_string(7744 + q->m_iPower) +
                                          " [checked]"));
        w->SendCommand(7744 + 2);
        EXPECT_EQ(q->m_iPower, 2);
    }
    // Sources: a box toggles on and off; "none" clears.
    w->SendCommand(13202);
    // 13202 is 13200 + 2, the third box listed. Both the stored name and the resolved box pointer
    // must follow the choice.
    ASSERT_EQ(q->m_iSourceCount, 1);
    EXPECT_STREQ(q->m_szSources[0], "Amplifier1");
    EXPECT_EQ(q->m_pSources[0], Box("Amplifier1"));
    w->SendCommand(13203);
    EXPECT_EQ(q->m_iSourceCount, 0);
    // Reset: the default again.
    q->SetValue(q->m_fDefault == 0.0f ? 0.5f : 0.0f);
    w->SendCommand(8401);
    EXPECT_EQ(q->m_fValue, q->m_fDefault);
}

TEST_F(ParamMenus, AmpOfTheAmplifier)
{
    CParam* q = Open("Amplifier1", "Amp");
    const std::vector<std::string> top = Top();
    ASSERT_TRUE(q->m_iFlags & kParamOfferConstantPower);
    // The id of an option item is 13400 plus its position, which is asked for here rather than
    // written out. Either check state is accepted, as the test is about the label: this parameter
    // reads "Power Gain", not "Constant Power".
    const int position = CInstrumentWindowTestAccess::OptionItemPosition(q, kParamOfferConstantPower);
    EXPECT_TRUE(Has(top, "Power Gain " + std::to_string(13400 + position)) ||
                Has(top, "Power Gain " + std::to_string(13400 + position) + " [checked]"));
    EXPECT_FALSE(Has(top, "Constant Power " + std::to_string(13400 + position)));
    // Expression: four groups, each 17 depths.
    ASSERT_TRUE(q->m_iFlags & kParamMidiAmounts);
    EXPECT_TRUE(Has(top, "Expression"));
    // Starts from zero so that the whole word can be compared after the first command, which shows
    // that the other three bytes stay untouched.
    q->m_iMidiAmounts = 0;
    // The id is 9092 + 64 * group + row, and a row stands for 64 - 8 * row. Row 1 of group 2 gives
    // 64 - 8 = 56, stored in byte 2 of the word, hence 56 << 16.
    w->SendCommand(9092 + 64 * 2 + 1);   // Velocity +56
    EXPECT_EQ(q->m_iMidiAmounts, 56 << 16);
    w->SendCommand(9092 + 64 * 3 + 16);   // Timbre -64
    // Row 16 gives 64 - 128 = -64. The byte has to be read as signed, since its bits are 0xC0.
    EXPECT_EQ(int8_t(q->m_iMidiAmounts >> 24), -64);
    Open("Amplifier1", "Amp");
    // Group lists share the first text "+64", so Sub returns group 0, as the ids from 9092 show.
    // Its byte is still 0, which is why row 8 (64 - 64 = 0) is the checked one, while the +56 and
    // -64 set above appear in the titles looked for below.
    CPopupMenu* velocity = Sub("+64");
    ASSERT_NE(velocity, nullptr);
    const std::vector<std::string> depths = Lines(velocity);
    ASSERT_EQ(depths.size(), 17u);
    EXPECT_EQ(depths[7], " +8 " + std::to_string(9092 + 7));
    EXPECT_EQ(depths[8], "-   0- " + std::to_string(9092 + 8) + " [checked]");
    EXPECT_EQ(depths[16], "-64 " + std::to_string(9092 + 16));
    bool velocityTitle = false, timbreTitle = false;
    // The titles are items of a submenu themselves, so every item of every submenu is searched
    // instead of relying on where they stand.
    for (int k = 0; k < Internals(w).m_iParamSubmenuCount; k++)
        for (int i = 0; i < Internals(w).m_pParamSubmenus[k]->m_iCount; i++) {
            velocityTitle |= std::string(Internals(w).m_pParamSubmenus[k]->ItemText(i)) == "Velocity\t[+56]";
            timbreTitle |= std::string(Internals(w).m_pParamSubmenus[k]->ItemText(i)) == "Timbre\t[-64]";
        }
    EXPECT_TRUE(velocityTitle);
    EXPECT_TRUE(timbreTitle);
    // Stereo: a mono box shows "L+R" checked and the item disabled.
    if (q->m_iFlags & kParamSplit) {
        EXPECT_TRUE(Has(Top(), "Stereo [disabled]"));
        EXPECT_EQ(Lines(Sub("L+R")), (std::vector<std::string>{"L+R 7741 [checked]", "Left 7742", "Right 7743"}));
        // 7743 is the third side item, 7741 + 2, and selects side 2. SendCommand goes straight to
        // the command, so the disabled menu item does not stop it.
        w->SendCommand(7743);
        EXPECT_EQ(q->m_iEditSide, 2);
    }
}

TEST_F(ParamMenus, NoteRangeAndModLinkKeepTheirOtherByte)
{
    CParam* q = Open("Amplifier1", "Amp");
    // The same parameter, given the note-range and curve scale kinds.
    q->m_iFlags |= kParamPower;
    q->m_iUnits = kScaleKindNoteRange;
    // With the note-range kind m_iPower holds two notes: the low byte is the minimum (36) and the
    // byte above it the maximum (72).
    q->m_iPower = (72 << 8) | 36;
    Open("Amplifier1", "Amp");
    CPopupMenu* min = nullptr;
    CPopupMenu* max = nullptr;
    // The two note lists have the same length, so they are told apart by their first id: 7744 for
    // the minimum and 7872, which is 7744 + 128, for the maximum.
    for (int k = 0; k < Internals(w).m_iParamSubmenuCount; k++) {
        CPopupMenu* m = Internals(w).m_pParamSubmenus[k];
        if (m->m_iCount == 128 && g_menus[Handle(m->m_pNative)].items[0].second == 7744) min = m;
        if (m->m_iCount == 128 && g_menus[Handle(m->m_pNative)].items[0].second == 7872) max = m;
    }
    ASSERT_TRUE(min && max);
    // Row and note number are the same here: 36 is 3 * 12, so "C-3", with id 7744 + 36 = 7780. Row
    // 73 is 6 * 12 + 1, "C#6", one above the maximum of 72, and row 35 is one below the minimum of
    // 36; both are disabled so that the range cannot be turned round.
    EXPECT_EQ(Lines(min)[36], "C-3 7780 [checked]");
    EXPECT_EQ(Lines(min)[73], "C#6 7817 [disabled]");   // above Note Max
    EXPECT_EQ(Lines(max)[35], "B-2 7907 [disabled]");   // below Note Min
    EXPECT_TRUE(Has(Top(), "Note Min\t[C-3]") && Has(Top(), "Note Max\t[C-6]"));
    // Each command replaces one byte and must leave the other: first the maximum becomes 60 while
    // 36 stays, then the minimum becomes 40 while 60 stays.
    w->SendCommand(7872 + 60);
    EXPECT_EQ(q->m_iPower, (60 << 8) | 36);
    w->SendCommand(7744 + 40);
    EXPECT_EQ(q->m_iPower, (60 << 8) | 40);

    // The same field under another kind: the high byte is now the curve and the low byte the
    // percentage step. The menu is not opened again, since the commands go by the kind the
    // parameter has when they run.
    q->m_iUnits = kScaleKindModLink;
    q->m_iPower = (1 << 8) | 7;
    w->SendCommand(7740);   // "Exponential": the percentage stays
    EXPECT_EQ(q->m_iPower, (2 << 8) | 7);
    w->SendCommand(7744 + 3);   // "30%": the curve stays
    EXPECT_EQ(q->m_iPower, (2 << 8) | 3);
}

TEST_F(ParamMenus, TuneOfNotePitchOffersTheMpeRangeOnly)
{
    CParam* q = Open("Controller1", "Tune");
    ASSERT_TRUE(q->m_iFlags & kParamMpeRange);
    const std::vector<std::string> top = Top();
    EXPECT_FALSE(Has(top, "Expression"));
    EXPECT_TRUE(Has(top, "MPE PB Range\t[ 48]")) << ::testing::PrintToString(top);
    EXPECT_EQ(Lines(Sub("2 Semitones")),
              (std::vector<std::string>{"2 Semitones 9480", "4 Semitones 9481", "12 Semitones 9482", "24 Semitones 9483",
                                        "48 Semitones 9484 [checked]", "96 Semitones 9485"}));
    // 9480 would be range item 30 (9450 + 30) for an ordinary parameter. The MPE flag sends it to
    // the pitch module instead, so the parameter's own range index has to come through unchanged.
    const int selection = q->m_iRangeIndex;
    w->SendCommand(9480);
    CPitch* pitch = dynamic_cast<CPitch*>(Box("Controller1")->m_pMachine);
    ASSERT_NE(pitch, nullptr);
    EXPECT_EQ(pitch->GetMpeBendRange(), 2);
    EXPECT_EQ(pitch->m_iMpeBendRangeSet, 2);
    EXPECT_EQ(q->m_iRangeIndex, selection);
    // Without the flag the same id is range item 30.
    CParam* freq = Open("Generator1", "Freq");
    w->SendCommand(9480);
    EXPECT_EQ(freq->m_iRangeIndex, 30);
}

TEST_F(ParamMenus, FourOptionSwitchesEachFlipTheirOwnBit)
{
    CParam* q = Open("Amplifier1", "Amp");
    // Clears the options under the mask before setting four, so that the parameter offers a known
    // set whatever the module gave it.
    q->m_iFlags = (q->m_iFlags & ~0x3F7C00u) | kParamOfferPitchbend | kParamOfferAnalog | kParamOfferLinear |
                  kParamOfferAntiphase;
    q->m_iFlags2 = 0;
    Open("Amplifier1", "Amp");
    const std::vector<std::string> top = Top();
    EXPECT_TRUE(Has(top, "Enable Pitchbend 13403"));
    EXPECT_TRUE(Has(top, "Analog 13404 [checked]"));   // checked while its bit is clear
    EXPECT_TRUE(Has(top, "Linear 13405"));
    EXPECT_TRUE(Has(top, "Antiphase 13406"));
    const struct {
        uint32_t id;
        int bit;
    } cases[] = {{13403, 0x01}, {13404, 0x04}, {13405, 0x08}, {13406, 0x80}};
    // The whole flag word is compared, so a command that touched a neighbouring bit would fail
    // here. The second send has to bring the word back to 0, which also gives the next case a
    // clean start.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        w->SendCommand(c.id);
        EXPECT_EQ(q->m_iFlags2, c.bit);
        w->SendCommand(c.id);
        EXPECT_EQ(q->m_iFlags2, 0);
    }
    // 8403-8406 no longer reach a switch.
    w->SendCommand(8403);
    w->SendCommand(8406);
    EXPECT_EQ(q->m_iFlags2, 0);
}

TEST_F(ParamMenus, RelinkingMovesTheParameterAndReportsThePatch)
{
    CParam* q = Open("Generator1", "Freq");
    CEventControl* slots = w->m_pPatch->m_Controls;
    host.calls.clear();
    // 8415 + n links the parameter to slot n.
    w->SendCommand(8415 + 3);
    EXPECT_EQ(q->m_iAutomationIndex, 3);
    ASSERT_EQ(slots[3].m_iTargetCount, 1);
    // Pushed starts at the program change, so edits sent before it do not count, and the 128 that
    // follow it fold into one entry.
    EXPECT_EQ(host.Pushed(), (std::vector<std::string>{"ForceProgramChange(0)", "PerformEdit x128", "UpdateDisplay"}));
    // The control panel's fourth knob is labelled by the parameter it drives.
    ASSERT_NE(w->m_pControlPanel, nullptr);
    EXPECT_STREQ(w->m_pControlPanel->SlotKnob(3)->m_pCaption->m_szText, "Freq");
    w->SendCommand(8415 + 5);
    // A parameter belongs to one slot at a time: linking it to slot 5 must take it out of slot 3,
    // not add a second link.
    EXPECT_EQ(slots[3].m_iTargetCount, 0);
    ASSERT_EQ(slots[5].m_iTargetCount, 1);
    EXPECT_EQ(slots[5].m_pTargets[0], q);
    Open("Generator1", "Freq");
    // An unlinked slot reads as its number alone, so "0: " finds the list only while slot 0 drives
    // nothing. Slot 5 has the id 8415 + 5 = 8420.
    CPopupMenu* control = Sub("0: ");
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(Lines(control)[5], "5: Freq 8420 [checked]");
    // 8543 is 8415 + 128, just past the ids of the slots, and removes the link.
    w->SendCommand(8543);
    EXPECT_EQ(q->m_iAutomationIndex, -1);
    EXPECT_EQ(slots[5].m_iTargetCount, 0);

    // Inside a sub-patch nothing is reported.
    host.calls.clear();
    // Sets the level directly instead of opening a sub-patch. The link itself must still be made;
    // only the report to the host is left out.
    Internals(w).m_iSubPatchLevel = 1;
    w->SendCommand(8415 + 2);
    EXPECT_EQ(q->m_iAutomationIndex, 2);
    EXPECT_TRUE(host.Pushed().empty());
    Internals(w).m_iSubPatchLevel = 0;
}

// Linking takes the control to where the parameter stands, and the host hears that as one
// edit of the control, so the control's first move does not jump.
TEST_F(ParamMenus, ALinkedControlTakesUpTheParametersValueAsOneEdit)
{
    // Keeps the slot index and the order of calls, which CountingHost does not. Edits of slots
    // other than 3 are ignored, so the long run after the program change leaves a single entry.
    struct EditHost : Host {
        void BeginEdit(int32_t i) override { calls.push_back("BeginEdit(" + std::to_string(i) + ")"); }
        void EndEdit(int32_t i) override { calls.push_back("EndEdit(" + std::to_string(i) + ")"); }
        void PerformEdit(int32_t i, float v) override
        {
            if (i == 3) calls.push_back("PerformEdit(3)"), values.push_back(v);
        }
        std::vector<float> values;
    } edits;
    edits.synth = rig->synth;
    w->m_pServer = &edits;
    CParam* q = Open("Generator1", "Freq");
    q->SetValue(q->m_fMin + 0.727f * (q->m_fMax - q->m_fMin));
    CEventControl& slot = w->m_pPatch->m_Controls[3];
    // The slot starts at 0.513 and the parameter at 0.727 of its range, far enough apart to show
    // which of the two gave way.
    slot.m_pParam->SetValue(0.513f);
    edits.calls.clear();
    edits.values.clear();
    w->SendCommand(8415 + 3);
    // Both values are turned into a share of their own range before comparing, as the slot's
    // parameter and the linked one need not have the same limits.
    const float range = slot.m_pParam->m_fMax - slot.m_pParam->m_fMin;
    EXPECT_NEAR((slot.m_pParam->m_fValue - slot.m_pParam->m_fMin) / range, 0.727f, 1e-4f);
    EXPECT_NEAR((q->m_fValue - q->m_fMin) / (q->m_fMax - q->m_fMin), 0.727f, 1e-4f) << "the parameter stays";
    // The begin and end of the edit enclose the whole report. The first PerformEdit(3) is the
    // take-over itself, the second is slot 3's turn in the run after the program change, and both
    // have to carry the new value.
    EXPECT_EQ(edits.calls,
              (std::vector<std::string>{"BeginEdit(3)", "PerformEdit(3)", "ForceProgramChange(0)", "PerformEdit(3)",
                                        "UpdateDisplay", "EndEdit(3)"}));
    ASSERT_EQ(edits.values.size(), 2u);
    for (float v : edits.values) EXPECT_NEAR(v, 0.727f, 1e-4f);
    // The control panel's fourth knob shows the value it took up.
    ASSERT_NE(w->m_pControlPanel, nullptr);
    CKnob* knob = w->m_pControlPanel->SlotKnob(3);
    ASSERT_TRUE(knob && knob->m_pParam == slot.m_pParam);
    ASSERT_NE(knob->Knob(), nullptr);
    EXPECT_NEAR(knob->Knob()->m_fValue, slot.m_pParam->m_fValue, 1e-4f);
    // The edits host is a local of this test, so the window gets the fixture's host back before it
    // goes out of scope.
    w->m_pServer = &host;
}

TEST_F(ParamMenus, AnAutomationControlTakes127Parameters)
{
    CParam* q = Open("Generator1", "Freq");
    CEventControl& slot = w->m_pPatch->m_Controls[7];
    std::vector<std::unique_ptr<CParam>> others;
    // Fills the slot to its limit with loose parameters that belong to no module, which makes Freq
    // the 128th. It must be refused with a message and keep its index of -1.
    for (int i = 0; i < 127; i++) {
        others.emplace_back(new CParam());
        others.back()->Init("X", kParamKnob, "X", 0.0f, 1.0f, 0.0f);
        ASSERT_TRUE(slot.AddControlLink(7, others.back().get()));
    }
    w->SendCommand(8415 + 7);
    EXPECT_EQ(g_alerts, (std::vector<std::string>{"Sorry, only up to 127 controls per automation control !"}));
    EXPECT_EQ(q->m_iAutomationIndex, -1);
    EXPECT_EQ(slot.m_iTargetCount, 127);
    // The loose parameters are destroyed when the test returns, so the slot must let go of them
    // first. Going from the last to the first keeps the remaining indices valid while targets are
    // removed.
    for (int i = slot.m_iTargetCount - 1; i >= 0; i--) slot.RemoveTargetAt(i);
}

TEST_F(ParamMenus, SourcesOfAPatchWithManyBoxes)
{
    // 16 boxes of each category: 96 boxes and the Output box.
    CInstrument* patch = w->m_pPatch;
    // The order here only sets the order of creation; the source menu lists the categories in an
    // order of its own.
    static const char* const kCategories[] = {"Generator", "Filter", "Controller", "Amplifier", "Effect", "Modulator"};
    for (const char* c : kCategories)
        while (patch->m_iBoxCount[CategoryIndex(c)] < kMaxCategoryBoxes) ASSERT_NE(patch->AddBox(c), nullptr);
    CParam* q = Open("Generator1", "Freq");
    ASSERT_NE(Internals(w).m_pSourceMenu, nullptr);
    // "New" and the separator come first, then the 96 boxes, then "none". The Output box is not
    // offered.
    ASSERT_EQ(Internals(w).m_pSourceMenu->m_iCount, 2 + 96 + 1);
    // Index 59 among the boxes: three categories of 16 take 0 to 47, so it is index 11 of the
    // fourth, "Amplifier12". Its id is 13200 + 59 = 13259, which shows that ids keep counting
    // through all 96 boxes.
    const std::string sixtieth = Internals(w).m_pSourceMenu->ItemText(2 + 59);
    EXPECT_EQ(sixtieth, "Amplifier12");   // Modulator, Generator, Controller, Amplifier ...
    w->SendCommand(13200 + 59);
    ASSERT_EQ(q->m_iSourceCount, 1);
    EXPECT_EQ(std::string(q->m_szSources[0]), sixtieth);
    EXPECT_EQ(q->m_pSources[0], Box(sixtieth.c_str()));
    EXPECT_EQ(std::string(Internals(w).m_pSourceMenu->ItemText(2 + 96)), "none");
}

TEST_F(ParamMenus, ANewModulatorIsRefusedBeforeAnyBoxWhenTheSourcesAreFull)
{
    CParam* q = Open("Generator1", "Freq");
    const int modulators = w->m_pPatch->m_iBoxCount[kCatModulator];
    // One command adds the box, makes it a source of the parameter and gives it a frame. The new
    // box is the last of its category, so the old count is its index.
    w->SendCommand(7005);
    ASSERT_EQ(w->m_pPatch->m_iBoxCount[kCatModulator], modulators + 1);
    ASSERT_EQ(q->m_iSourceCount, 1);
    CBox* added = w->m_pPatch->m_pBoxes[kCatModulator][modulators];
    EXPECT_STREQ(q->m_szSources[0], added->m_szName);
    EXPECT_EQ(q->m_pSources[0], added);
    EXPECT_NE(w->FindFrame(added), nullptr);
    // Fills the remaining seven places after the new modulator. The names must all differ, because
    // toggling a name a second time would remove it; they need not belong to a box.
    for (const char* name : {"Generator1", "Controller1", "Amplifier1", "Generator1x", "a", "b", "c"})
        if (q->m_iSourceCount < kMaxModSources) q->ToggleModSource(name);
    ASSERT_EQ(q->m_iSourceCount, kMaxModSources);
    w->SendCommand(7005);
    // The count has to stay where the first command left it: a check made only after adding the
    // box would leave an unlinked modulator in the patch.
    EXPECT_EQ(w->m_pPatch->m_iBoxCount[kCatModulator], modulators + 1);
    EXPECT_EQ(g_alerts, (std::vector<std::string>{"Sorry, only up to 8 modulation sources per parameter !"}));
}

TEST_F(ParamMenus, HeadroomIsDisabledInASubPatch)
{
    CParam* q = Open("Amplifier1", "Amp");
    // Leaves the parameter with a scale list and no range list, then gives it the headroom kind
    // with the second entry chosen, id 7744 + 1 = 7745.
    q->m_iFlags = (q->m_iFlags & ~unsigned(kParamRangeIndex)) | kParamPower;
    q->m_iUnits = kScaleKindHeadroom;
    q->m_iPower = 1;
    Open("Amplifier1", "Amp");
    EXPECT_TRUE(Has(Top(), "Headroom"));
    // The level is read when the menu is built, so the menu is opened again. The submenu keeps its
    // items and its check mark; only the entry leading to it is disabled.
    Internals(w).m_iSubPatchLevel = 1;
    Open("Amplifier1", "Amp");
    EXPECT_TRUE(Has(Top(), "Headroom [disabled]"));
    EXPECT_EQ(Lines(Sub("85% (-16.5dB)"))[1], "50% (-12.0dB) 7745 [checked]");
    Internals(w).m_iSubPatchLevel = 0;
}

TEST_F(ParamMenus, TheKnobMenuOfAControlPanelKnob)
{
    CParam* q = Open("Generator1", "Freq");
    w->SendCommand(8415 + 0);
    ASSERT_NE(w->m_pControlPanel, nullptr);
    CKnob* knob = w->m_pControlPanel->SlotKnob(0);
    knob->m_pInner->OnRButtonDown(0, CPoint{2, 2});
    EXPECT_EQ(
        Lines(Internals(w).m_pKnobMenu),
        (std::vector<std::string>{"Unlink Control 8412", "Rename Control 8413", "-", "Set Max 8407", "Set Min 8408",
                                  "Clear Min/Max 8409", "-", "Assign Midi Control 8410", "Clear Midi Control 8411"}));
    CEventControl& slot = w->m_pPatch->m_Controls[0];
    // Set Max at a knob position of 0.25, then Set Min there: an empty range shows no NaN.
    knob->SetValueNotify(0.25f);
    w->SendCommand(8407);
    EXPECT_FLOAT_EQ(slot.m_fRangeMax, 0.25f);
    EXPECT_FLOAT_EQ(slot.m_fRangeMin, 0.0f);
    // Sets the knob to 0.25 once more, as the range has changed since. Set Min then takes the same
    // value as the maximum, leaving a range of width 0.
    knob->SetValueNotify(0.25f);
    w->SendCommand(8408);
    EXPECT_FLOAT_EQ(slot.m_fRangeMin, 0.25f);
    EXPECT_TRUE(std::isfinite(knob->GetValue()));
    w->SendCommand(8409);
    EXPECT_EQ(slot.m_fRangeMin, 0.0f);
    EXPECT_EQ(slot.m_fRangeMax, 1.0f);
    // Rename, learn and unlink.
    g_answers = {"Cutoff"};
    w->SendCommand(8413);
    EXPECT_STREQ(slot.m_szShortName, "Cutoff");
    // The same command switches learning on and off: the first send makes slot 0 the learning
    // slot, the second sets it back to -1.
    w->SendCommand(8410);
    EXPECT_EQ(w->m_pPatch->m_MidiMap.m_iLearnSlot, 0);
    w->SendCommand(8410);
    EXPECT_EQ(w->m_pPatch->m_MidiMap.m_iLearnSlot, -1);
    w->SendCommand(8412);
    EXPECT_EQ(q->m_iAutomationIndex, -1);
    EXPECT_EQ(slot.m_iTargetCount, 0);
    // Inside a sub-patch the MIDI items are disabled.
    Internals(w).m_iSubPatchLevel = 1;
    knob->m_pInner->OnRButtonDown(0, CPoint{2, 2});
    EXPECT_EQ(Lines(Internals(w).m_pKnobMenu)[7], "Assign Midi Control 8410 [disabled]");
    Internals(w).m_iSubPatchLevel = 0;
    // A knob menu's command after its panel went touches nothing.
    ASSERT_TRUE(slot.AddControlLink(0, q));
    Internals(w).ShowControlPanel(false);
    w->SendCommand(8407);
    EXPECT_EQ(slot.m_fRangeMax, 1.0f);
}

// ---------------------------------------------------------------------------------------
// Presets.

namespace {

// Opened in binary mode so that no byte is translated. A file that cannot be opened gives an empty
// string, which then fails the comparison with the saved bytes.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The length comes from the write position, not from a terminator, because the data may hold zero
// bytes. The result is a copy and outlives the storage.
std::string SaveBytes(CMachine* m)
{
    CStorage s;
    m->Save(&s);
    return std::string(reinterpret_cast<const char*>(s.m_pBuffer), size_t(s.m_nPos));
}

}   // namespace

// Adds the module menu to the fixture. Preset ids belong to the list of the menu opened last, so
// the tests open it again after a save before loading by id.
class Presets : public ParamMenus {
protected:
    // The module menu of the box's title bar.
    void OpenModuleMenu(const char* box)
    {
        CFrame* f = w->FindFrame(Box(box));
        ASSERT_NE(f, nullptr);
        // The command works on the window's current frame, so the frame has to be made current
        // before it is sent.
        w->m_pCurrent = f;
        w->SendCommand(kCmdModuleMenu);
    }
    // Lies in the rig's own data directory, so a test may delete or replace it.
    std::string Folder() const { return rig->data.file("Presets"); }
};

TEST_F(Presets, SaveWritesTheModulesOwnBytesAndLoadKeepsTheRouting)
{
    OpenModuleMenu("Amplifier1");
    EXPECT_EQ(Lines(Internals(w).m_pPresetMenu), (std::vector<std::string>{"Default 6501", "<Save Preset> 6500"}));
    EXPECT_EQ(std::string(Internals(w).m_pModuleMenu->ItemText(7)), "-");
    EXPECT_EQ(std::string(Internals(w).m_pModuleMenu->ItemText(8)), "Presets");
    CBox* amp = Box("Amplifier1");
    CMachine* module = amp->m_pMachine;
    CParam* q = Param(amp, "Amp");
    q->SetValue(0.3f);
    g_answers = {"Bass"};
    w->SendCommand(6500);
    const std::string path = Folder() + "/Amplifier_" + module->m_pszType + "_Bass.vmr";
    // The file must hold exactly what the module saves, with no header or name of its own around
    // it.
    EXPECT_EQ(ReadAll(path), SaveBytes(module));
    OpenModuleMenu("Amplifier1");
    EXPECT_EQ(Lines(Internals(w).m_pPresetMenu),
              (std::vector<std::string>{"Default 6501", "Bass 6510", "<Save Preset> 6500"}));

    // A modulated module: the preset's value, the module's own wires and amounts.
    ASSERT_TRUE(q->ToggleModSource("Generator1"));
    // Set after the preset was saved, so neither the source nor the amount is in the file. If they
    // survive the load, the module kept its own routing while the value went from 0.9 back to 0.3.
    q->m_fAmounts[0] = 0.25f;
    w->m_pPatch->ResolveModulation(amp);
    q->SetValue(0.9f);
    w->SendCommand(6510);
    EXPECT_FLOAT_EQ(q->m_fValue, 0.3f);
    ASSERT_EQ(q->m_iSourceCount, 1);
    EXPECT_STREQ(q->m_szSources[0], "Generator1");
    EXPECT_EQ(q->m_pSources[0], Box("Generator1"));
    EXPECT_EQ(q->m_fAmounts[0], 0.25f);
    EXPECT_TRUE(g_alerts.empty());

    // Default: every value back to its default.
    w->SendCommand(6501);
    EXPECT_EQ(q->m_fValue, q->m_fDefault);
}

TEST_F(Presets, ListsMatchTheWholeTypeNameAndRefuseUnsafeNames)
{
    CMachine* module = Box("Amplifier1")->m_pMachine;
    const std::string type = module->m_pszType;
    const std::string good = SaveBytes(module);
    // Only the first name may be listed. The second belongs to a type whose name merely begins the
    // same, the third has no preset name, and the fourth has a tab in it.
    for (const std::string& name :
         {"Amplifier_" + type + "_One", "Amplifier_" + type + "2_Other", "Amplifier_" + type, "Amplifier_" + type + "_a\tb"})
        std::ofstream(Folder() + "/" + name + ".vmr", std::ios::binary) << good;
    // The files were written directly, not through the save command, so the lists have to be
    // scanned again before the menu can show them.
    for (int k = 0; k < CResource::kPresetCategories; k++) g_pResource->ScanPresets(k);
    OpenModuleMenu("Amplifier1");
    EXPECT_EQ(Lines(Internals(w).m_pPresetMenu),
              (std::vector<std::string>{"Default 6501", "One 6510", "<Save Preset> 6500"}));

    // A name that would leave the folder is refused; nothing is written.
    g_answers = {"../x"};
    w->SendCommand(6500);
    ASSERT_EQ(g_alerts.size(), 1u);
    EXPECT_EQ(g_alerts[0].rfind("Unable to save preset", 0), 0u) << g_alerts[0];
    EXPECT_FALSE(std::ifstream(rig->data.file("x.vmr")).good());

    // A damaged preset leaves the module as it was.
    CParam* q = Param(Box("Amplifier1"), "Amp");
    q->SetValue(0.7f);
    // The comparison is made on everything the module saves, not just Amp, so a load that stopped
    // halfway after changing some values would be noticed.
    const std::string before = SaveBytes(module);
    // Cuts the listed preset in half on disk. The menu is not rebuilt, so 6510 still stands for
    // it.
    std::ofstream(Folder() + "/Amplifier_" + type + "_One.vmr", std::ios::binary | std::ios::trunc)
        << good.substr(0, good.size() / 2);
    g_alerts.clear();
    w->SendCommand(6510);
    EXPECT_FALSE(g_alerts.empty());
    EXPECT_EQ(SaveBytes(module), before);
}

// Saving makes a missing presets folder, says so when it cannot, and a type whose name holds
// "/" ("Mid/Side") gets a preset file in the folder, listed and loaded back.
TEST_F(Presets, SaveMakesTheFolderAndTypesWithASlashLoadBack)
{
    std::filesystem::remove_all(Folder());
    OpenModuleMenu("Amplifier1");
    CMachine* module = Box("Amplifier1")->m_pMachine;
    g_answers = {"Warm"};
    w->SendCommand(6500);
    EXPECT_TRUE(g_alerts.empty());
    EXPECT_EQ(ReadAll(Folder() + "/Amplifier_" + module->m_pszType + "_Warm.vmr"), SaveBytes(module));

    // A file where the folder should be: the failure is shown.
    std::filesystem::remove_all(Folder());
    // A plain file now has the folder's name, so the folder can neither be made nor written into.
    // It is removed again below to let the later save succeed.
    std::ofstream(Folder()) << "not a folder";
    g_answers = {"Lost"};
    w->SendCommand(6500);
    ASSERT_EQ(g_alerts.size(), 1u);
    EXPECT_EQ(g_alerts[0].rfind("Unable to save preset Lost", 0), 0u) << g_alerts[0];
    std::filesystem::remove(Folder());
    g_alerts.clear();

    CBox* amp = Box("Amplifier1");
    // The row is looked up by type name, as the position among the candidates is not fixed here.
    // The last match is used, and -1 means there is none.
    int row = -1;
    for (int k = 0; k < amp->m_iCandidateCount; k++)
        if (amp->m_pCandidates[k] && std::strcmp(amp->m_pCandidates[k]->m_pszType, "Mid/Side") == 0) row = k;
    ASSERT_GE(row, 0);
    amp->SelectMachine(row);
    // Read again after the selection, because the earlier pointer stands for the module the box
    // had before.
    CMachine* midSide = amp->m_pMachine;
    ASSERT_STREQ(midSide->m_pszType, "Mid/Side");
    ASSERT_GT(midSide->m_iParamCount, 0);
    CParam* q = midSide->m_pParams[0];
    q->SetValue(0.3f);
    OpenModuleMenu("Amplifier1");
    g_answers = {"Wide"};
    w->SendCommand(6500);
    EXPECT_TRUE(g_alerts.empty());
    // The slash would split the path, so the file name has "Mid-Side" instead. The list must still
    // match it to the type "Mid/Side", and loading must bring 0.8 back to the saved 0.3.
    EXPECT_EQ(ReadAll(Folder() + "/Amplifier_Mid-Side_Wide.vmr"), SaveBytes(midSide));
    OpenModuleMenu("Amplifier1");
    EXPECT_EQ(Lines(Internals(w).m_pPresetMenu),
              (std::vector<std::string>{"Default 6501", "Wide 6510", "<Save Preset> 6500"}));
    q->SetValue(0.8f);
    w->SendCommand(6510);
    EXPECT_TRUE(g_alerts.empty());
    EXPECT_FLOAT_EQ(q->m_fValue, 0.3f);
}
