// The tool menu's commands on the real engine with the editor open: "Load Patch Script..."
// (9349) builds the program of a script file in a new slot box, and "Save screenshot..." (9350)
// writes the window's picture as a BMP file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <strings.h>

#include "Box.h"
#include "Instrument.h"
#include "MsgBox.h"
#include "Param.h"
#include "WindowRig.h"
#include "editor/Frame.h"
#include "gui/Bitmap.h"
#include "gui/FilePanel.h"
#include "gui/KGUI.h"
#include "gui/PixelBlock.h"

using namespace windowtest;

namespace {

std::string g_answer;   // the path the file dialogs answer with ("" cancels)
std::vector<std::string> g_dialogs;   // title and suggested name of each dialog shown

int Answer(char* path, char* second, const char*, const char* title)
{
    g_dialogs.push_back(std::string(title ? title : "") + "|" + (second ? second : ""));
    if (g_answer.empty()) return 0;
    std::snprintf(path, 1024, "%s", g_answer.c_str());
    return 1;
}

struct Tools {
    WindowRig rig;
    CInstrumentWindowComponent* w = rig.W();
    Tools()
    {
        g_dialogs.clear();
        SetOpenFileDialogCallback(Answer);
        SetSaveFileDialogCallback(Answer);
    }
    ~Tools()
    {
        SetOpenFileDialogCallback(nullptr);
        SetSaveFileDialogCallback(nullptr);
        g_answer.clear();
    }
    // Runs a script through the menu command; the alerts it raised.
    std::vector<std::string> Run(const std::string& text)
    {
        rig.data.write("script.txt", text);
        g_answer = rig.data.file("script.txt");
        g_alerts.clear();
        EXPECT_EQ(w->SendCommand(kCmdLoadPatchScript), 1);
        return g_alerts;
    }
    CInstrument* P() const { return w->m_pPatch; }
    CBox* Box(const char* name) const { return P() ? P()->FindBox(name) : nullptr; }
};

std::string Inputs(const CBox* b)
{
    std::string s;
    const CMachine* m = b ? b->m_pMachine : nullptr;
    for (int i = 0; m && i < m->m_iInputCount; i++) {
        char t[64];
        std::snprintf(t, sizeof t, "%s%s*%g", s.empty() ? "" : " ", m->m_pInputs[i] ? m->m_pInputs[i]->m_szName : "?",
                      m->m_fAmounts[i]);
        s += t;
    }
    return s;
}

CParam* Param(CBox* b, const char* name)
{
    CMachine* m = b ? b->m_pMachine : nullptr;
    for (int i = 0; m && i < m->m_iParamCount; i++)
        if (m->m_pParams[i] && strcasecmp(m->m_pParams[i]->m_pszName, name) == 0) return m->m_pParams[i];
    return nullptr;
}

std::string Sources(const CParam* q)
{
    std::string s;
    for (int i = 0; q && i < q->m_iSourceCount; i++) {
        char t[64];
        std::snprintf(t, sizeof t, "%s%s*%g", s.empty() ? "" : " ", q->m_szSources[i], q->m_fAmounts[i]);
        s += t;
    }
    return s;
}

const char* kExample = "0:Osc 1\n->1\n1:output\n2:LFO\n->0:Freq:32\n";

}   // namespace

TEST(PatchScript, TheExampleBuildsAnOscillatorIntoTheOutputWithAnLfoOnItsPitchAndArrangesIt)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    Tools t;
    EXPECT_TRUE(t.Run(kExample).empty());
    EXPECT_EQ(g_dialogs.at(0), "Load Patch Script|txt");
    EXPECT_STREQ(Internals(t.w).m_pszLastHandler, "OnToolCommand");
    EXPECT_EQ(Internals(t.w).m_uLastId, 9349u);
    ASSERT_NE(t.P(), nullptr);
    EXPECT_EQ(Inputs(t.P()->GetOutputBox()), "Generator1*1");
    CBox* osc = t.Box("Generator1");
    ASSERT_NE(osc, nullptr);
    EXPECT_STREQ(osc->m_pMachine->m_pszType, "Osc 1");
    EXPECT_EQ(Sources(Param(osc, "Freq")), "Modulator1*0.5");
    EXPECT_STREQ(t.Box("Modulator1")->m_pMachine->m_pszType, "LFO");
    // The engine plays the new box, and the window shows it arranged: the Output last.
    EXPECT_EQ(t.w->m_iFrameCount, 3);
    const CFrame* out = t.w->FindFrame(t.P()->GetOutputBox());
    for (int i = 0; i < t.w->m_iFrameCount; i++)
        EXPECT_LE(t.w->m_pFrames[i]->m_rcWindow.left, out->m_rcWindow.left);
    EXPECT_EQ(t.w->FindFrame(osc)->m_rcWindow.left, 0);
    EXPECT_EQ(t.w->FindFrame(osc)->m_rcWindow.top, 0);
}

TEST(PatchScript, ValuesConnectionsAndTheirRepeats)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    Tools t;
    // Find a continuous parameter of "Osc 1" whose range holds 0 inside it.
    std::string bipolar;
    {
        t.Run("0:Osc 1\n");
        CMachine* m = t.Box("Generator1")->m_pMachine;
        for (int i = 0; i < m->m_iParamCount && bipolar.empty(); i++) {
            CParam* q = m->m_pParams[i];
            if (q && (q->m_iFlags & kParamMidiScale) && q->m_fMin < 0 && q->m_fMax > 0) bipolar = q->m_pszName;
        }
    }
    ASSERT_FALSE(bipolar.empty());
    auto alerts = t.Run("3:Amplifier\n0:osc 1\n " + bipolar + " :0\nstereo:1\n->1:64\n1:OUTPUT\n2:lfo\n->0:Freq\n"
                        "->0:Freq:16\n->3:Cutoff\n4:Noise\n->3:-32\n->3:-32\n");
    EXPECT_TRUE(alerts.empty()) << alerts.at(0);
    CBox* osc = t.Box("Generator1");
    CParam* q = Param(osc, bipolar.c_str());
    ASSERT_NE(q, nullptr);
    EXPECT_FLOAT_EQ(q->m_fValue, q->m_fMin + (q->m_fMax - q->m_fMin) * 63.0f / 127.0f);
    EXPECT_EQ(osc->m_iChannels, 2);
    EXPECT_EQ(osc->m_pMachine->m_iChannels, 2);
    // "->1:64": gain 64/127.
    EXPECT_EQ(Inputs(t.P()->GetOutputBox()), "Generator1*0.503937");
    // The repeated modulation line took the LFO away again; no depth was written anywhere.
    EXPECT_EQ(Sources(Param(osc, "Freq")), "");
    // "->3:Cutoff": the amplifier has no Cutoff, so the LFO feeds its audio input at 1.0; the
    // Noise fed it twice, which leaves it out.
    EXPECT_EQ(Inputs(t.Box("Amplifier1")), "Modulator1*1");
    EXPECT_STREQ(t.Box("Generator2")->m_pMachine->m_pszType, "Noise");
}

TEST(PatchScript, BadLinesAreReportedAndSkippedWhileTheRestLoads)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    struct Case {
        const char* script;
        std::vector<std::string> alerts;
        const char* outputInputs;   // what the Output box is fed afterwards
    } cases[] = {
        {">x\n0:Osc 1\n->1\n1:output\n", {"Expected > in line 0"}, "Generator1*1"},
        // Module 9 gets no box: lines to it and from it are refused.
        {"0:Osc 1\n->1\n->9\n9:Foo\n->0\nFreq:1\n1:output\n",
         {"Foo module not found in line", "Module 9 has no box in line 5", "Module 9 has no box in line 2",
          "Module 9 has no box in line 4"},
         "Generator1*1"},
        // Numbers outside 0..255, negative ones too, and a parameter before any module.
        {"Freq:3\n-5:Osc 1\n300:Osc 1\n0:Osc 1\n->-3\n->256\n->1\n1:output\n",
         {"No module before the parameter in line 0", "Expected > in line 1", "Module number 300 out of range in line 2",
          "Module number -3 out of range in line 4",
          "Module number 256 out of range in line 5"},
         "Generator1*1"},
        // A comment and a lone "-" leave nothing behind for the next line.
        {"just a comment\n-\n0:Osc 1\n->1\n1:output\n", {}, "Generator1*1"},
        // Without its last line feed the last line still counts.
        {"0:Osc 1\n1:output\n0:Osc 1\n->1", {}, "Generator2*1"},
    };
    for (const Case& c : cases) {
        Tools t;
        EXPECT_EQ(t.Run(c.script), c.alerts) << c.script;
        ASSERT_NE(t.P(), nullptr) << c.script;
        ASSERT_NE(t.P()->GetOutputBox(), nullptr) << c.script;
        EXPECT_EQ(Inputs(t.P()->GetOutputBox()), c.outputInputs) << c.script;
    }
}

TEST(PatchScript, TooManyConnectionsAndLongTokensAreBounded)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    Tools t;
    std::string script = "2:" + std::string(500, 'x') + "\n1:output\n0:Osc 1\n";
    // 257 connection lines from module 0: an odd count connects, the 257th is refused.
    for (int i = 0; i < 257; i++) script += "->1\n";
    auto alerts = t.Run(script);
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0], std::string(127, 'x') + " module not found in line");
    EXPECT_EQ(alerts[1], "Too many connections (256) in line 259");
    EXPECT_EQ(Inputs(t.P()->GetOutputBox()), "");
}

TEST(PatchScript, AMissingFileOrAScriptWithoutAnOutputLeavesAProgramWithoutOutput)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    Tools t;
    g_answer = t.rig.data.file("missing.txt");
    g_alerts.clear();
    t.w->SendCommand(kCmdLoadPatchScript);
    EXPECT_EQ(g_alerts, std::vector<std::string>{"Unable to read script."});
    ASSERT_NE(t.P(), nullptr);
    EXPECT_EQ(t.P()->GetOutputBox(), nullptr);
    EXPECT_EQ(t.w->m_iFrameCount, 0);

    EXPECT_TRUE(t.Run("0:Osc 1\n").empty());
    EXPECT_EQ(t.P()->GetOutputBox(), nullptr);
    EXPECT_EQ(t.w->m_iFrameCount, 1);
    // The engine renders the new box: silence without an Output box.
    float left[256], right[256];
    float* outs[2] = {left, right};
    std::fill(left, left + 256, 1.0f);
    std::fill(right, right + 256, 1.0f);
    KSynth* synth = t.rig.synth;
    synth->SetProcessing(true);
    synth->LockGUI(true);
    ASSERT_FALSE(synth->IsBusy());
    synth->SelectProgram(1);
    synth->QueueMidiEvent(45, 100, 0, 0x90);
    synth->Process(outs, 256, 2);
    synth->LockGUI(false);
    synth->SetProcessing(false);
    for (int i = 0; i < 256; i++) ASSERT_EQ(left[i], 0.0f) << i;

    // A cancelled dialog changes nothing.
    CInstrument* before = t.P();
    g_answer.clear();
    t.w->SendCommand(kCmdLoadPatchScript);
    EXPECT_EQ(t.P(), before);
}

TEST(Screenshot, SavesTheWindowPictureAsA32BitBmpAndReportsAPathThatCannotBeWritten)
{
    if (!HaveBuiltData()) GTEST_SKIP() << "no built data";
    Tools t;
    t.rig.Paint();
    g_answer = t.rig.data.file("shot.bmp");
    t.w->SendCommand(kCmdSaveScreenshot);
    EXPECT_EQ(g_dialogs.at(0), "Save Screenshot|ScreenShot0.bmp");
    std::ifstream in(g_answer, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.size(), 4500054u);
    CBitmap read;
    read.Load(g_answer.c_str());
    CPixelBlock* block = TargetBlockOf(t.w);
    ASSERT_EQ(read.m_iWidth, 1500);
    ASSERT_EQ(read.m_iHeight, 750);
    ASSERT_EQ(block->m_iWidth, 1500);
    int differ = 0;
    for (int i = 0; i < 1500 * 750; i++)
        if (read.m_pPixels[i] != (block->m_pPixels[i] | 0xFF000000u)) differ++;
    EXPECT_EQ(differ, 0);

    g_alerts.clear();
    g_answer = t.rig.data.file("no/such/folder/shot.bmp");
    t.w->SendCommand(kCmdSaveScreenshot);
    EXPECT_EQ(g_alerts, std::vector<std::string>{"Unable To Write File: " + g_answer});
}

// Two editors (two instances) whose desktop has no chooser: "Load Patch Script..." in each opens
// the engine's own panel in each, both at once. The keys each patch window gets go to its own
// editor's panel: the path typed into the first builds the script's patch there alone, Escape
// in the second cancels that one and leaves its patch as it was.
namespace {
int ServedPanelShell(char* path, char*, const char*, const char* title)
{
    if (!path) return kAppFileDialogOwnPanel;   // no loop of the shell's own to turn
    g_dialogs.push_back(title ? title : "");
    return kAppFileDialogServedPanel;
}
}   // namespace

TEST(PatchScript, TwoEditorsEachTypeIntoTheirOwnFilePanel)
{
    ASSERT_TRUE(HaveBuiltData()) << "no built data";
    g_dialogs.clear();
    SetOpenFileDialogCallback(ServedPanelShell);
    {
        WindowRig a, b;
        a.data.write("script.txt", kExample);
        const int framesB = b.W()->m_iFrameCount;
        EXPECT_EQ(a.W()->SendCommand(kCmdLoadPatchScript), 1);
        EXPECT_EQ(b.W()->SendCommand(kCmdLoadPatchScript), 1);
        EXPECT_EQ(g_dialogs, (std::vector<std::string>{"Load Patch Script", "Load Patch Script"}));
        ASSERT_TRUE(a.Root()->FileDialogPending());
        ASSERT_TRUE(b.Root()->FileDialogPending()) << "the second editor's panel was refused";
        CFilePanel* panelA = dynamic_cast<CFilePanel*>(FilePanelKeyWindow(a.Root()));
        CFilePanel* panelB = dynamic_cast<CFilePanel*>(FilePanelKeyWindow(b.Root()));
        ASSERT_NE(panelA, nullptr);
        ASSERT_NE(panelB, nullptr);
        ASSERT_NE(panelA, panelB);
        const std::string lineB = panelB->m_line;
        // Typed into the first patch window: the line cleared, the script's path, Return.
        for (size_t n = panelA->m_line.size(); n > 0; --n) a.W()->OnKeyDown(8, 0);
        for (char c : a.data.file("script.txt")) a.W()->OnKeyDown(c, 0);
        EXPECT_EQ(panelA->m_line, a.data.file("script.txt"));
        EXPECT_EQ(panelB->m_line, lineB) << "the first editor's keys reached the second's panel";
        a.W()->OnKeyDown(13, 0);
        EXPECT_FALSE(a.Root()->FileDialogPending());
        ASSERT_NE(a.W()->m_pPatch, nullptr);
        EXPECT_EQ(Inputs(a.W()->m_pPatch->GetOutputBox()), "Generator1*1");
        EXPECT_EQ(a.W()->m_iFrameCount, 3);
        // The second is still open, and its own Escape ends it.
        ASSERT_TRUE(b.Root()->FileDialogPending());
        EXPECT_EQ(FilePanelKeyWindow(b.Root()), panelB);
        b.W()->OnKeyDown(27, 0);
        EXPECT_FALSE(b.Root()->FileDialogPending());
        EXPECT_EQ(FilePanelKeyWindow(b.Root()), nullptr);
        EXPECT_EQ(b.W()->m_iFrameCount, framesB);
    }
    SetOpenFileDialogCallback(nullptr);
}
