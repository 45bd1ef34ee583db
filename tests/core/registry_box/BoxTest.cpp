// Boxes: candidates, selection, connections, reachability, enabling, and saving and loading
// with the older files' forms.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Box.h"
#include "MsgBox.h"
#include "Fixtures.h"
#include "Layout.h"
#include "Param.h"
#include "Storage.h"

namespace {

CBox* CategoryBox(const char* category, const char* name)
{
    CBox* b = new CBox;
    std::snprintf(b->m_szCategory, sizeof b->m_szCategory, "%s", category);
    std::snprintf(b->m_szName, sizeof b->m_szName, "%s", name);
    b->AddMachine(category);
    b->SelectMachine(0);
    return b;
}

std::vector<std::string> InputNames(const CBox& b)
{
    std::vector<std::string> out;
    for (int i = 0; i < b.m_iInputCount; i++) out.push_back(b.m_szInputNames[i]);
    return out;
}

// Writes the header of a saved box up to its candidates, as older and damaged files have it.
struct BoxImage {
    CStorage s;
    void Header(int countWord, const std::vector<std::pair<std::string, float>>& inputs, bool amounts, int x = 0,
                int y = 0, int channels = 1)
    {
        s.WriteString("Component");
        s.WriteString("Filter");
        s.WriteInt(&countWord);
        for (auto& in : inputs) {
            s.WriteString(in.first.c_str());
            if (amounts) s.WriteFloat(&in.second);
        }
        s.WriteInt(&x);
        s.WriteInt(&y);
        unsigned char one = 1;
        s.WriteByte(&one);
        s.WriteByte(&one);
        s.WriteByte(&one);
        s.WriteInt(&channels);
    }
    void Modules(int selected, const std::vector<std::pair<std::string, CMachine*>>& modules, int count = -1)
    {
        if (count < 0) count = (int)modules.size();
        s.WriteInt(&count);
        s.WriteInt(&selected);
        for (auto& m : modules) {
            s.WriteString(m.first.c_str());
            s.WriteObject(m.second);
        }
    }
    // Loads the image (as the box's own data, not inside an object chunk) into a box.
    void LoadInto(CBox* b)
    {
        s.Rewind();
        b->Load(&s);
    }
};

struct BoxFixture : ::testing::Test {
    void TearDown() override
    {
        SetLayoutCellSize(kBoxSavedUnit);
        for (CBox* b : boxes) delete b;
    }
    CBox* Keep(CBox* b)
    {
        boxes.push_back(b);
        return b;
    }
    std::vector<CBox*> boxes;
};

}   // namespace

TEST_F(BoxFixture, FilterBoxHoldsEveryFilterTypeWithTheFirstSelected)
{
    CBox* f = Keep(CategoryBox("Filter", "Filter1"));
    ASSERT_EQ(f->m_iCandidateCount, 16);
    EXPECT_EQ(f->m_iCount, 16);
    EXPECT_EQ(f->m_pMachine, f->m_pCandidates[0]);
    EXPECT_STREQ(f->m_pMachine->m_pszType, "SVF");
    EXPECT_EQ(f->FindMachine("acid"), 6);
    EXPECT_EQ(f->FindMachine("EQ31"), 10);
    EXPECT_EQ(f->FindMachine("Osc 1"), -1);
    // A row outside the candidates changes nothing.
    f->SelectMachine(16);
    f->SelectMachine(-1);
    EXPECT_EQ(f->m_iSelected, 0);
    EXPECT_EQ(f->m_pMachine, f->m_pCandidates[0]);
}

namespace {
std::vector<std::string> g_boxTexts;
int RecordBoxText(const char*, const char* text, const char**, int)
{
    g_boxTexts.push_back(text);
    return 1000;
}
}   // namespace

// A module type read from a file is quoted in the message with its control bytes escaped, so
// that a crafted name can neither forge lines nor send terminal controls.
TEST_F(BoxFixture, UnknownTypeIsQuotedWithControlBytesEscaped)
{
    CBox* f = Keep(CategoryBox("Filter", "Filter1"));
    g_boxTexts.clear();
    MsgBoxSetCallback(RecordBoxText);
    EXPECT_EQ(f->FindMachine("Osc\x1b[2J\nLine\x7f"), -1);
    MsgBoxSetCallback(nullptr);
    ASSERT_EQ(g_boxTexts.size(), 1u);
    EXPECT_EQ(g_boxTexts[0], "Unable to FindMachine Osc\\x1B[2J\\x0ALine\\x7F");
}

TEST_F(BoxFixture, ConnectAppendsTogglesRefusesTheSeventeenthAndCarriesOverOnSelect)
{
    CBox* target = Keep(CategoryBox("Filter", "Filter1"));
    target->m_iIndex = 3;
    std::vector<CBox*> sources;
    for (int i = 0; i < 17; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "Generator%d", i + 1);
        sources.push_back(Keep(BoxWith(new CTestSource([](long) { return 0.0f; }), name)));
    }
    EXPECT_TRUE(target->Connect(sources[0], 0.5f));
    EXPECT_EQ(target->m_iLastInput, 0);
    EXPECT_TRUE(target->Connect(sources[1], 1.0f));
    EXPECT_EQ(target->m_iLastInput, 1);
    EXPECT_EQ(InputNames(*target), (std::vector<std::string>{"Generator1", "Generator2"}));
    EXPECT_EQ(target->m_pMachine->m_pFirstInput, sources[0]);

    // Connecting the same input again removes it; the later one moves down.
    EXPECT_TRUE(target->Connect(sources[0], 0.5f));
    EXPECT_EQ(target->m_iLastInput, -1);
    EXPECT_EQ(InputNames(*target), (std::vector<std::string>{"Generator2"}));
    EXPECT_EQ(target->m_pMachine->m_pFirstInput, sources[1]);
    EXPECT_STREQ(target->m_szInputNames[1], "none");

    for (int i = 2; i < 17; i++) EXPECT_TRUE(target->Connect(sources[i], 1.0f)) << i;   // 16 inputs now
    EXPECT_FALSE(target->Connect(sources[0], 1.0f));
    EXPECT_EQ(target->m_pMachine->m_iInputCount, 16);

    // Another candidate takes the saved inputs, the channel count and the box index.
    target->m_iChannels = 2;
    target->SelectMachine(5);
    CMachine* m = target->m_pMachine;
    EXPECT_STREQ(m->m_pszType, "Moog2");
    EXPECT_EQ(m->m_iInputCount, 16);
    EXPECT_EQ(m->m_pInputs[0], sources[1]);
    EXPECT_EQ(m->m_pFirstInput, sources[1]);
    EXPECT_EQ(m->m_iChannels, 2);
    EXPECT_EQ(m->m_iBoxIndex, 3);

    // Null disconnects everything.
    EXPECT_TRUE(target->Connect(nullptr, 1.0f));
    EXPECT_EQ(m->m_iInputCount, 0);
    EXPECT_EQ(m->m_pFirstInput, nullptr);
    EXPECT_EQ(target->m_iInputCount, 0);
    EXPECT_STREQ(target->m_pszFirstInputName, "none");
}

TEST_F(BoxFixture, ReachabilityFollowsInputsUpstreamOnce)
{
    // c <- b <- a, and d alone.
    CBox* a = Keep(CategoryBox("Generator", "Generator1"));
    CBox* b = Keep(CategoryBox("Filter", "Filter1"));
    CBox* c = Keep(CategoryBox("Effect", "Effect1"));
    CBox* d = Keep(CategoryBox("Filter", "Filter2"));
    b->Connect(a, 1.0f);
    c->Connect(b, 1.0f);
    auto reach = [&](CBox* from, CBox* to) {
        for (CBox* x : {a, b, c, d}) x->m_bVisited = 0;
        return CBox::IsReachable(from, to);
    };
    EXPECT_TRUE(reach(c, a));
    EXPECT_TRUE(reach(c, b));
    EXPECT_FALSE(reach(a, c));
    EXPECT_FALSE(reach(c, d));
    // A cycle in the graph does not loop forever.
    a->Connect(c, 1.0f);
    EXPECT_FALSE(reach(a, d));
    // Without clearing, visited boxes answer false.
    EXPECT_FALSE(CBox::IsReachable(c, a));
}

TEST_F(BoxFixture, DisablingSilencesTheModuleAndEnablingResetsIt)
{
    auto* src = new CTestSource([](long) { return 0.25f; });
    CBox* box = Keep(BoxWith(src, "Generator1"));
    box->Enable(true);
    Rendered r = Render(src, 1, 64);
    EXPECT_FLOAT_EQ(r.left[10], 0.25f);
    src->m_iResetMark = 0;
    box->Enable(false);
    EXPECT_EQ(box->m_bEnabled, 0);
    EXPECT_EQ(src->m_bEnabled, 0);
    EXPECT_TRUE(src->m_pOutput->m_bSilent);
    EXPECT_EQ(src->m_pOutput->m_pLeft[10], 0.0f);
    box->Enable(true);
    EXPECT_EQ(src->m_iResetMark, 1);
    EXPECT_EQ(box->m_bEnabled, 1);
}

TEST_F(BoxFixture, SaveAndLoadRoundTrip)
{
    CBox* a = Keep(CategoryBox("Generator", "Generator1"));
    CBox* b = Keep(CategoryBox("Generator", "Generator2"));
    CBox* f = Keep(CategoryBox("Filter", "Filter1"));
    f->m_iIndex = 0;
    f->m_iChannels = 2;
    f->SelectMachine(3);
    f->Connect(a, 0.75f);
    f->Connect(b, 1.0f);
    f->m_iX = 123;
    f->m_iY = 40;
    f->m_bPanelOpen = 0;
    f->Enable(false);
    f->m_pCandidates[3]->m_pOut->SetValue(0.3f);
    f->m_pCandidates[7]->m_pOut->SetValue(0.6f);

    CStorage s;
    s.WriteObject(f);
    // The count word of two inputs with amounts.
    int word = 0;
    std::memcpy(&word, s.m_pBuffer + 4 + 1 + 9 + 1 + 6, 4);
    EXPECT_EQ(word, 0x202);

    CBox* g = Keep(CategoryBox("Filter", "Filter1"));
    g->m_pCandidates[7]->m_pOut->SetValue(0.1f);
    s.Rewind();
    ASSERT_TRUE(s.ReadObject(g));
    EXPECT_EQ(InputNames(*g), (std::vector<std::string>{"Generator1", "Generator2"}));
    EXPECT_FLOAT_EQ(g->m_fInputAmounts[0], 0.75f);
    EXPECT_FLOAT_EQ(g->m_fInputAmounts[1], 1.0f);
    EXPECT_EQ(g->m_pInputBoxes[0], nullptr);   // resolved by the patch afterwards
    EXPECT_EQ(g->m_iX, 120);   // saved in whole units of 20
    EXPECT_EQ(g->m_iY, 40);
    EXPECT_EQ(g->m_iChannels, 2);
    EXPECT_EQ(g->m_iSelected, 3);
    EXPECT_STREQ(g->m_pMachine->m_pszType, "Zolzer");
    EXPECT_EQ(g->m_pMachine->m_iChannels, 2);
    EXPECT_EQ(g->m_bEnabled, 0);
    EXPECT_EQ(g->m_pMachine->m_bEnabled, 0);
    EXPECT_EQ(g->m_bPanelOpen, 0);
    EXPECT_FLOAT_EQ(g->m_pCandidates[3]->m_pOut->m_fValue, 0.3f);
    EXPECT_FLOAT_EQ(g->m_pCandidates[7]->m_pOut->m_fValue, 0.6f);
    EXPECT_EQ(g->m_iCandidateCount, 16);
}

TEST_F(BoxFixture, PositionsAreSavedInTheDefaultUnit)
{
    CBox* f = Keep(CategoryBox("Filter", "Filter1"));
    f->m_iX = 123;
    f->m_iY = -35;
    SetLayoutCellSize(10);   // the skin's cell is the canvas unit
    CStorage s;
    f->Save(&s);
    int x = 0, y = 0;
    size_t at = 1 + 9 + 1 + 6 + 4;   // "Component", "Filter", count word
    std::memcpy(&x, s.m_pBuffer + at, 4);
    std::memcpy(&y, s.m_pBuffer + at + 4, 4);
    EXPECT_EQ(x, 240);
    EXPECT_EQ(y, -60);
    SetLayoutCellSize(12);
    CBox* g = Keep(CategoryBox("Filter", "Filter1"));
    s.Rewind();
    g->Load(&s);
    EXPECT_EQ(g->m_iX, 144);   // (12 x 240 + 9) / 20
    // A cell size below 1 is refused: the unit stays, and nothing divides by zero.
    SetLayoutCellSize(0);
    CStorage t;
    f->Save(&t);
    std::memcpy(&x, t.m_pBuffer + at, 4);
    EXPECT_EQ(x, 200);   // 123 / 12 x 20
}

TEST_F(BoxFixture, OlderFilesLoadWithAliasesAndDefaultAmounts)
{
    struct Case {
        const char* category;
        const char* storedType;
        const char* loadedType;
    } cases[] = {{"Filter", "303like", "Acid"},
                 {"Generator", "Patch", "SubPatch"},
                 {"Effect", "Patch", "SubPatch"},
                 {"Filter", "Moog", "Moog"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storedType);
        // A module saved under the old name, with a level the candidate does not have by default.
        CMachine* saved = Keep(CategoryBox(c.category, "x"))->m_pCandidates[0];
        saved->m_pOut->SetValue(0.4f);
        BoxImage img;
        img.Header(2, {{"Generator1", 0.0f}, {"Generator3", 0.0f}}, false);
        img.Modules(1, {{"Unknown", saved}, {c.storedType, saved}});
        CBox* b = Keep(CategoryBox(c.category, "Box1"));
        b->m_pCandidates[0]->m_pOut->SetValue(0.9f);
        img.LoadInto(b);
        // Inputs of files before amounts were saved: amount 1.0.
        EXPECT_EQ(InputNames(*b), (std::vector<std::string>{"Generator1", "Generator3"}));
        EXPECT_FLOAT_EQ(b->m_fInputAmounts[0], 1.0f);
        EXPECT_FLOAT_EQ(b->m_fInputAmounts[1], 1.0f);
        ASSERT_NE(b->m_pMachine, nullptr);
        EXPECT_STREQ(b->m_pMachine->m_pszType, c.loadedType);
        EXPECT_FLOAT_EQ(b->m_pMachine->m_pOut->m_fValue, 0.4f);
        EXPECT_EQ(b->m_bEnabled, 1);
        // Candidates the file does not contain are back at their defaults.
        if (b->m_iSelected != 0) {
            EXPECT_FLOAT_EQ(b->m_pCandidates[0]->m_pOut->m_fValue, 1.0f);
        }
    }
}

TEST_F(BoxFixture, UnknownSelectedTypeFallsBackToTheFirstCandidateDisabled)
{
    CMachine* saved = Keep(CategoryBox("Filter", "x"))->m_pCandidates[0];
    BoxImage img;
    img.Header(0x200, {}, true);
    img.Modules(0, {{"NoSuchFilter", saved}, {"SVF2", saved}});
    CBox* b = Keep(CategoryBox("Filter", "Filter1"));
    b->SelectMachine(4);
    img.LoadInto(b);
    EXPECT_EQ(b->m_iSelected, 0);
    EXPECT_EQ(b->m_bEnabled, 0);
    EXPECT_EQ(b->m_pMachine->m_bEnabled, 0);
    EXPECT_STREQ(b->m_pszFirstInputName, "none");
}

TEST_F(BoxFixture, StoredCountsAreBoundedToTheBoxCapacity)
{
    // An input word whose low byte claims 255 inputs while 20 are stored, then a module count
    // far beyond what the data holds: 16 names are kept, the rest read past, and the box's
    // fields after the names still arrive in place.
    CMachine* saved = Keep(CategoryBox("Filter", "x"))->m_pCandidates[2];
    saved->m_pOut->SetValue(0.2f);
    std::vector<std::pair<std::string, float>> inputs;
    for (int i = 0; i < 20; i++) inputs.push_back({"Generator" + std::to_string(i + 1), 0.5f});
    BoxImage img;
    img.Header(0x200 | 20, inputs, true, 60, 80, 7);
    img.Modules(1, {{"SVF", saved}, {"SKF", saved}}, 1000);   // claims 1000 modules, holds two
    CBox* b = Keep(CategoryBox("Filter", "Filter1"));
    CStorage wrapped;
    // Inside an object chunk, as in a patch.
    wrapped.BeginChunk();
    wrapped.WriteData(img.s.m_pBuffer, (unsigned)img.s.m_nPos);
    wrapped.EndChunk();
    wrapped.Rewind();
    wrapped.ReadObject(b);
    EXPECT_EQ(b->m_iInputCount, 16);
    EXPECT_STREQ(b->m_szInputNames[15], "Generator16");
    EXPECT_EQ(b->m_iX, 60);
    EXPECT_EQ(b->m_iY, 80);
    EXPECT_EQ(b->m_iChannels, 1);   // a channel count other than 1 or 2 is mono
    EXPECT_FLOAT_EQ(b->m_pCandidates[2]->m_pOut->m_fValue, 0.2f);
    EXPECT_STREQ(b->m_pMachine->m_pszType, "SKF");
    EXPECT_EQ(b->m_iSelected, 2);
}

TEST_F(BoxFixture, PositionsSurviveSaveAndLoad)
{
    // Whole cells, left of and above the origin too, come back where they were, however often
    // the box is saved and loaded; at a skin's larger cells the saved words are those of the
    // default cell.
    for (int unit : {20, 25}) {
        SetLayoutCellSize(unit);
        for (int cell : {-7, -1, 0, 1, 9}) {
            CBox* f = Keep(CategoryBox("Filter", "Filter1"));
            f->m_iX = cell * unit;
            f->m_iY = -cell * unit;
            for (int round = 0; round < 3; round++) {
                CStorage s;
                f->Save(&s);
                int x = 0;
                std::memcpy(&x, s.m_pBuffer + 1 + 9 + 1 + 6 + 4, 4);
                EXPECT_EQ(x, cell * 20) << "unit " << unit << " cell " << cell;
                CBox* g = Keep(CategoryBox("Filter", "Filter1"));
                s.Rewind();
                g->Load(&s);
                EXPECT_EQ(g->m_iX, cell * unit) << "unit " << unit << " cell " << cell << " round " << round;
                EXPECT_EQ(g->m_iY, -cell * unit) << "unit " << unit << " cell " << cell << " round " << round;
                f = g;
            }
        }
    }
}
