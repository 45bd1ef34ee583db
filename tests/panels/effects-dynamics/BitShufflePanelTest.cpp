// The bit-shuffle panel: the cells its editor shows for "Bits" (at attach and from the knob,
// with the count in the status line), the six buttons on the editor's map and the module's
// tables they write (words by the module's rule, a "no bit" entry kept), and the same seen
// through guishot as a person clicks the buttons.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "PanelRig.h"
#include "PanelShot.h"
#include "Param.h"
#include "gui/editors/BitPatternControl.h"
#include "gui/editors/EditorDisplays.h"
#include "modules/effects-dynamics/BitMangler.h"
#include "panels/effects-dynamics/DynamicsPanels.h"

using testsupport::HaveBuiltSkin;
using testsupport::Line;
using testsupport::PanelRig;
using testsupport::Shoot;
using testsupport::StatusOf;

namespace {

using Map = std::array<int, 16>;

constexpr Map kIdentity = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

struct Rig {
    PanelRig rig;
    CBitManglerComponent* panel = nullptr;
    CBitMangler* module = nullptr;
    CBitPatternControl* bits = nullptr;

    // A "BitShuffle" with `pattern` and "Bits" at `value`, its panel built for them.
    bool Open(const Map& pattern, float value)
    {
        if (!rig.Open("Effect", "BitShuffle")) return false;
        module = dynamic_cast<CBitMangler*>(rig.Module());
        if (!module) return false;
        module->SetPattern(pattern.data());
        module->m_pBits->m_fValue = value;
        rig.Rebuild();
        panel = dynamic_cast<CBitManglerComponent*>(rig.Panel());
        bits = panel && panel->m_pPattern ? panel->m_pPattern->m_pBits : nullptr;
        return bits != nullptr;
    }
    Map Shown() const
    {
        Map m{};
        std::copy(bits->m_iMap, bits->m_iMap + 16, m.begin());
        return m;
    }
    Map Pattern() const
    {
        Map m{};
        std::copy(module->m_iPattern, module->m_iPattern + 16, m.begin());
        return m;
    }
    // A press of a text button as the button reports it.
    void Press(int id) { rig.Command(uint32_t(id)); }
};

// The module's word for entry e at place j: the shift down in the upper half, the bit taken in
// the lower; nothing for an entry that takes no bit.
int Word(int e, int j)
{
    if (e < 0) return 0;
    return int((uint32_t(e - j) << 16) | (1u << e));
}

std::string Text(const Map& m)
{
    std::ostringstream s;
    for (int e : m) s << e << ' ';
    return s.str();
}

// The module's tables agree with each other and with the editor's map.
void ExpectWritten(const Rig& r, const Map& want)
{
    EXPECT_EQ(Text(r.Shown()), Text(want));
    EXPECT_EQ(Text(r.Pattern()), Text(want));
    for (int j = 0; j < 16; j++) EXPECT_EQ(r.module->m_iWords[j], Word(want[j], j)) << "word " << j;
}

}   // namespace

// "Bits" sets the cells shown: n = trunc(15 Bits + 1.5) held to 1..16 when the panel attaches,
// a value that is not finite showing one cell.
TEST(BitShufflePanel, CellsFollowBitsAtAttach)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float bits;
        int cells;
    } cases[] = {
        {0.0f, 1}, {0.5f, 9}, {1.0f, 16}, {0.2f, 4}, {0.0333f, 1}, {0.0334f, 2}, {3.0f, 16}, {-2.0f, 1}, {nan, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        Rig r;
        ASSERT_TRUE(r.Open(kIdentity, c.bits));
        EXPECT_EQ(r.bits->m_iCellCount, c.cells);
    }
}

// Turning "Bits" shows the new count of cells at once and prints it after the knob's label,
// "%3d", in place of the knob's own number; an automated "Bits" is reported to the host.
TEST(BitShufflePanel, BitsKnobSetsTheCellsAndTheStatus)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    Rig r;
    ASSERT_TRUE(r.Open(kIdentity, 1.0f));
    r.module->m_pBits->m_iAutomationIndex = 4;
    r.module->m_pBits->m_bHasControl = 1;
    r.rig.Rebuild();
    r.panel = dynamic_cast<CBitManglerComponent*>(r.rig.Panel());
    r.bits = r.panel->m_pPattern->m_pBits;
    r.rig.Tick();   // the display takes texts once it has shown data
    CControl* knob = r.panel->ControlOf(6001);
    ASSERT_NE(knob, nullptr);
    const struct {
        float value;
        int cells;
        const char* tail;
    } turns[] = {{0.5f, 9, "|  9"}, {0.0f, 1, "|  1"}, {1.0f, 16, "| 16"}, {0.2f, 4, "|  4"}};
    for (const auto& t : turns) {
        SCOPED_TRACE(t.value);
        r.rig.server.calls.clear();
        knob->GetParam()->SetValue(t.value);
        knob->SetParam(knob->GetParam());
        knob->GetParam()->m_bUserChanged = 1;
        r.rig.Command(6001);
        EXPECT_EQ(r.module->m_pBits->m_fValue, t.value);
        EXPECT_EQ(r.bits->m_iCellCount, t.cells);
        const std::string status = r.rig.Status();
        EXPECT_EQ(status.rfind("Bits:", 0), 0u) << status;
        ASSERT_GE(status.size(), 4u) << status;
        EXPECT_EQ(status.substr(status.size() - 4), t.tail) << status;
        EXPECT_NE(std::find(r.rig.server.calls.begin(), r.rig.server.calls.end(), "PerformEdit 4"),
                  r.rig.server.calls.end());
    }
    // Only "Bits" shows cells: "Amount" has the standard text.
    CControl* amount = r.panel->ControlOf(6002);
    amount->GetParam()->SetValue(0.25f);
    amount->SetParam(amount->GetParam());
    r.rig.Command(6002);
    EXPECT_EQ(r.rig.Status().rfind("Amount:", 0), 0u) << r.rig.Status();
    EXPECT_EQ(r.bits->m_iCellCount, 4);
}

// Each button on a map with n cells shown: the editor's map and the module's pattern and words
// afterwards. Entries beyond n move only under "Reset" and "Random"; a "no bit" entry (-1) moves
// as any other and keeps taking no bit.
TEST(BitShufflePanel, ButtonsRewriteTheMapAndTheModulesWords)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    const Map scrambled = {7, 3, -1, 12, 0, 15, 9, 9, 2, 11, 4, 13, 5, 1, 6, 14};
    const float bits1 = 0.0f, bits4 = 0.2f, bits5 = 0.25f, bits9 = 0.5f, bits16 = 1.0f;
    const struct {
        const char* name;
        int id;
        Map start;
        float bits;
        Map want;
    } cases[] = {
        {"Reset", 6157, scrambled, bits9, kIdentity},
        {"Reset n 1", 6157, scrambled, bits1, kIdentity},
        {"Left n 4", 6159, kIdentity, bits4, {3, 0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"Left n 16", 6159, kIdentity, bits16, {15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {"Left n 1", 6159, scrambled, bits1, scrambled},
        {"Right n 4", 6160, kIdentity, bits4, {1, 2, 3, 0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"Right n 1", 6160, scrambled, bits1, scrambled},
        {"Right with no bit", 6160, scrambled, bits4, {3, -1, 12, 7, 0, 15, 9, 9, 2, 11, 4, 13, 5, 1, 6, 14}},
        {"Mirror n 5", 6161, kIdentity, bits5, {4, 3, 2, 1, 0, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"Mirror n 4", 6161, scrambled, bits4, {12, -1, 3, 7, 0, 15, 9, 9, 2, 11, 4, 13, 5, 1, 6, 14}},
        {"Mirror n 1", 6161, scrambled, bits1, scrambled},
        {"Random n 1", 6162, scrambled, bits1, Map{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        ASSERT_TRUE(r.Open(c.start, c.bits));
        ASSERT_EQ(Text(r.Shown()), Text(c.start));
        r.Press(c.id);
        ExpectWritten(r, c.want);
    }
}

// "Random" puts every entry, shown or not, on a bit position 0 .. n - 1, and the positions vary;
// with n 16 each of the sixteen comes up in a few presses.
TEST(BitShufflePanel, RandomDrawsPositionsBelowTheCellCount)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    for (const auto& [bits, n] : {std::pair<float, int>{0.5f, 9}, {1.0f, 16}, {0.1f, 3}}) {
        SCOPED_TRACE(n);
        Rig r;
        ASSERT_TRUE(r.Open(kIdentity, bits));
        std::vector<int> seen(16, 0);
        for (int press = 0; press < 20; press++) {
            r.Press(6162);
            const Map m = r.Pattern();
            ExpectWritten(r, m);
            for (int e : m) {
                ASSERT_GE(e, 0);
                ASSERT_LT(e, n);
                seen[size_t(e)]++;
            }
        }
        for (int e = 0; e < n; e++) EXPECT_GT(seen[size_t(e)], 0) << "position " << e << " never drawn";
    }
}

// "Shuffle" exchanges shown entries only: the shown part stays a permutation of itself, the
// rest stays put. With two cells, each of the two exchanges happens on half of the draws, so
// the pair ends exchanged about every other press (on draws of 31 bits it would be exchanged
// twice, that is never).
TEST(BitShufflePanel, ShuffleExchangesShownEntriesHalfTheTime)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    {
        Rig r;
        ASSERT_TRUE(r.Open(kIdentity, 0.5f));   // 9 cells
        bool moved = false;
        for (int press = 0; press < 10; press++) {
            r.Press(6158);
            const Map m = r.Pattern();
            ExpectWritten(r, m);
            Map shown = m;
            std::sort(shown.begin(), shown.begin() + 9);
            for (int j = 0; j < 16; j++) EXPECT_EQ(shown[size_t(j)], j) << "press " << press;
            moved = moved || m != kIdentity;
        }
        EXPECT_TRUE(moved);
    }
    Rig r;
    ASSERT_TRUE(r.Open(kIdentity, 0.04f));   // 2 cells
    ASSERT_EQ(r.bits->m_iCellCount, 2);
    int exchanged = 0;
    const int presses = 400;
    for (int press = 0; press < presses; press++) {
        r.Press(6157);
        r.Press(6158);
        const Map m = r.Pattern();
        if (m[0] == 1 && m[1] == 0) exchanged++;
        else
            ASSERT_TRUE(m[0] == 0 && m[1] == 1) << Text(m);
    }
    EXPECT_GT(exchanged, presses * 35 / 100);
    EXPECT_LT(exchanged, presses * 65 / 100);
}

// The buttons change the module's pattern and nothing else: no parameter, no status text, no
// host call; an id the panel does not know leaves the map alone.
TEST(BitShufflePanel, ButtonsWriteNoParameterAndReportNothing)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    Rig r;
    ASSERT_TRUE(r.Open(kIdentity, 1.0f));
    r.module->m_pBits->m_iAutomationIndex = 2;
    r.rig.Tick();
    const std::string status = r.rig.Status();
    std::vector<float> before;
    for (int i = 0; i < r.module->m_iParamCount; i++) before.push_back(r.module->m_pParams[i]->m_fValue);
    for (int id = 6157; id <= 6162; id++) r.Press(id);
    r.Press(6163);
    EXPECT_EQ(r.rig.Status(), status);
    EXPECT_TRUE(r.rig.server.calls.empty()) << r.rig.server.calls.front();
    for (int i = 0; i < r.module->m_iParamCount; i++) EXPECT_EQ(r.module->m_pParams[i]->m_fValue, before[size_t(i)]);
    const Map m = r.Pattern();
    ExpectWritten(r, m);
    r.Press(6163);
    ExpectWritten(r, m);
}

// As a person sees it through guishot: the cells for "Bits", the words after a click on
// "Reset", "Mirror" on five cells, and a pattern the editor shows as the module holds it.
TEST(BitShufflePanelShots, CellsAndClicks)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    const struct {
        const char* bits;
        int cells;
    } cells[] = {{"0", 1}, {"0.5", 9}, {"1", 16}};
    for (const auto& c : cells) {
        GuiShotResult r;
        ASSERT_EQ(Shoot({"--module", "BitShuffle", "--expanded", "0", "--set", std::string("Bits=") + c.bits,
                         "--dump-panel"},
                        &r),
                  0)
            << r.error;
        EXPECT_EQ(Line(r.dump, "bitpattern cells ").rfind("bitpattern cells " + std::to_string(c.cells) + " map", 0), 0u)
            << c.bits << ": " << Line(r.dump, "bitpattern");
        EXPECT_EQ(Line(r.dump, "cells "), "cells 30 x 5");
    }

    // A pattern reversed, then "Reset": each word is 1 << i.
    std::string reversed = "pattern Effect1";
    for (int j = 15; j >= 0; j--) reversed += " " + std::to_string(j);
    GuiShotResult reset;
    ASSERT_EQ(Shoot({"--module", "BitShuffle", "--patch-line", reversed, "--ticks", "1", "--click", "6157",
                     "--dump-panel", "--calls"},
                    &reset),
              0)
        << reset.error;
    std::string words = "bitshuffle pattern 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 words";
    for (int i = 0; i < 16; i++) {
        char w[16];
        std::snprintf(w, sizeof w, " 0x%08X", 1u << i);
        words += w;
    }
    EXPECT_EQ(Line(reset.dump, "bitshuffle "), words);
    EXPECT_EQ(Line(reset.dump, "bitpattern "), "bitpattern cells 9 map 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15");
    for (const std::string& call : testsupport::HostCalls(reset)) EXPECT_EQ(call.find("Edit"), std::string::npos) << call;

    // A turn of "Bits" down by hand: the status ends in the cells the editor then shows.
    GuiShotResult turn;
    ASSERT_EQ(Shoot({"--module", "BitShuffle", "--set", "Bits=1", "--ticks", "1", "--drag", "6001:40", "--dump-panel"}, &turn), 0)
        << turn.error;
    int shown = 0;
    ASSERT_EQ(std::sscanf(Line(turn.dump, "bitpattern cells ").c_str(), "bitpattern cells %d", &shown), 1);
    EXPECT_LT(shown, 16);
    char tail[8];
    std::snprintf(tail, sizeof tail, "|%3d", shown);
    const std::string status = StatusOf(turn);
    EXPECT_EQ(status.rfind("Bits:", 0), 0u) << status;
    ASSERT_GE(status.size(), 4u);
    EXPECT_EQ(status.substr(status.size() - 4), tail) << status;

    GuiShotResult mirror;
    ASSERT_EQ(Shoot({"--module", "BitShuffle", "--set", "Bits=0.25", "--click", "6161", "--dump-panel"}, &mirror), 0)
        << mirror.error;
    EXPECT_EQ(Line(mirror.dump, "bitpattern "), "bitpattern cells 5 map 4 3 2 1 0 5 6 7 8 9 10 11 12 13 14 15");
    EXPECT_EQ(Line(mirror.dump, "bitshuffle ").rfind("bitshuffle pattern 4 3 2 1 0 5 ", 0), 0u)
        << Line(mirror.dump, "bitshuffle ");
}
