// The file dialogs of the panels answered after their command returned, as a shell served by
// its host's run loop answers them: while the dialog waits nothing has changed, the editor takes
// no other input, a second dialog is refused and loads are held; the answer then does what the
// same answer given at once does, a cancel does nothing, and an editor that goes away with the
// dialog open takes it along.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "MsgBox.h"
#include "PanelRig.h"
#include "SampleInfo.h"
#include "TestSupport.h"
#include "WavFixture.h"
#include "gui/FilePanel.h"
#include "gui/HostForm.h"
#include "gui/KGUI.h"
#include "modules/generators/Additive.h"
#include "modules/samplers/Sampler.h"
#include "panels/samplers/SamplerPanels.h"

namespace {

// The stand-in shell: answers with `path` at once, or later (kAppDialogPending).
struct StandInShell {
    bool later = false;
    std::string path;
    std::vector<std::string> asked;   // the titles
};
StandInShell g_shell;

// A form's end, and whether the shell was asked to show it.
int g_formEnds = -1;   // -1 not ended, 0 cancelled, 1 answered
int g_formsShown = 0;
int ShowForm(const char*, const char*, char*, void*)
{
    ++g_formsShown;
    return kAppDialogPending;
}

int AnswerDialog(char* path, char*, const char*, const char* title)
{
    g_shell.asked.push_back(title ? title : "");
    if (g_shell.later) return kAppDialogPending;
    std::snprintf(path, kAppPathSize, "%s", g_shell.path.c_str());
    return 1;
}

std::string Harmonics(const CAdditive* a)
{
    std::ostringstream s;
    for (int i = 0; a && i < a->m_Data.m_iCount && i < 64; ++i) s << a->m_Data.m_pValuesA[i] << ' ';
    return s.str();
}

// One caller: its panel, the command that asks, and what it leaves (the loaded sample, the
// written file, the harmonics).
struct Caller {
    const char* what;
    std::string category, type;
    std::function<void(testsupport::PanelRig&)> prepare;
    std::function<void(testsupport::PanelRig&)> ask;
    std::function<std::string(testsupport::PanelRig&)> result;
};

}   // namespace

TEST(FileAnsweredLater, ACommandGoesOnFromTheLaterAnswerAsFromOneAtOnce)
{
    if (!testsupport::PanelRigSkin()) GTEST_SKIP() << "no built skin";
    testsupport::TempDir dir;
    testsupport::WavFixture w;
    ASSERT_TRUE(
        testsupport::WriteBytes(dir.file("sine.wav"), w.Image(testsupport::SineSamples(440.0, 0.5, 4410, 44100.0))));
    std::vector<float> period(512);
    for (size_t i = 0; i < period.size(); ++i)
        period[i] = float(0.5 * std::sin(2 * M_PI * double(i) / 512.0) + 0.25 * std::sin(6 * M_PI * double(i) / 512.0));
    ASSERT_TRUE(testsupport::WriteBytes(dir.file("period.wav"), w.Image(period)));
    const Caller callers[] = {
        {"Load Sample", "Generator", "Sampler", nullptr,
         [](testsupport::PanelRig& r) { dynamic_cast<CSamplePanel*>(r.Panel())->OnSwitchCommand(kSampleLoadButton); },
         [](testsupport::PanelRig& r) {
             const CSampleInfo* e = dynamic_cast<CSamplePanel*>(r.Panel())->SelectedSample();
             return e ? std::string(e->m_szName) + " " + std::to_string(e->m_nFrames) : std::string("-");
         }},
        {"Save Sample", "Generator", "Sampler",
         [&](testsupport::PanelRig& r) {
             ASSERT_TRUE(dynamic_cast<CSamplePanel*>(r.Panel())->LoadSampleFile(dir.file("sine.wav").c_str()));
             std::remove(dir.file("saved.wav").c_str());
         },
         [](testsupport::PanelRig& r) { r.Panel()->OnCallback(kSampleSaveCommand, 0); },
         [&](testsupport::PanelRig&) {
             return testsupport::NodeType(dir.file("saved.wav")) ? std::to_string(dir.read("saved.wav").size())
                                                                 : std::string("none");
         }},
        {"Additive import", "Generator", "Additive", nullptr,
         [](testsupport::PanelRig& r) { r.Panel()->OnCallback(9605, 0); },   // "Import..."
         [](testsupport::PanelRig& r) { return Harmonics(dynamic_cast<CAdditive*>(r.Module())); }},
    };
    const std::string answers[] = {dir.file("sine.wav"), dir.file("saved.wav"), dir.file("period.wav")};
    SetOpenFileDialogCallback(AnswerDialog);
    SetSaveFileDialogCallback(AnswerDialog);
    int k = 0;
    for (const Caller& c : callers) {
        SCOPED_TRACE(c.what);
        g_shell.path = answers[k++];
        const auto open = [&](testsupport::PanelRig& r) {
            ASSERT_TRUE(r.Open(c.category, c.type));
            if (c.prepare) c.prepare(r);
        };
        // Answered at once.
        std::string atOnce, before;
        {
            testsupport::PanelRig r;
            open(r);
            before = c.result(r);
            g_shell = {false, g_shell.path, {}};
            c.ask(r);
            ASSERT_EQ(g_shell.asked.size(), 1u);
            atOnce = c.result(r);
            EXPECT_NE(atOnce, before) << "the answer at once changed nothing";
        }
        for (const int answer : {1, 0}) {
            SCOPED_TRACE(answer ? "chosen later" : "cancelled later");
            testsupport::PanelRig r;
            open(r);
            EXPECT_EQ(c.result(r), before);
            g_shell = {true, g_shell.path, {}};
            const int depth = MsgBoxModalDepth(&r.root);
            c.ask(r);
            ASSERT_EQ(g_shell.asked.size(), 1u);
            EXPECT_TRUE(r.root.FileDialogPending());
            EXPECT_GT(MsgBoxModalDepth(&r.root), depth) << "loads are not held";
            EXPECT_EQ(c.result(r), before);
            // The editor takes no input meanwhile, and a second dialog is not asked for.
            EXPECT_EQ(r.root.OnShellMouse(kMouseLBDN, 0, CPoint{100, 100}), 0);
            c.ask(r);
            EXPECT_EQ(g_shell.asked.size(), 1u);
            // Nor a form: it ends cancelled at once, unseen.
            r.root.AppDialogGetString = ShowForm;
            g_formEnds = -1;
            g_formsShown = 0;
            CHostForm::AskText(
                &r.root, "Rename",
                "Name:", CHostForm::Make([](CHostForm&, bool answered) { g_formEnds = answered ? 1 : 0; }, nullptr));
            EXPECT_EQ(g_formEnds, 0);
            EXPECT_EQ(g_formsShown, 0);
            EXPECT_FALSE(r.root.FormPending());
            r.root.AnswerFileDialog(answer, answer ? g_shell.path.c_str() : nullptr);
            EXPECT_FALSE(r.root.FileDialogPending());
            EXPECT_EQ(MsgBoxModalDepth(&r.root), depth);
            EXPECT_EQ(c.result(r), answer ? atOnce : before);
        }
        // The panel is rebuilt while the dialog waits: the answer finds its panel gone and changes nothing.
        {
            testsupport::PanelRig r;
            open(r);
            g_shell = {true, g_shell.path, {}};
            c.ask(r);
            ASSERT_TRUE(r.root.FileDialogPending());
            r.Rebuild();   // the panel that asked is gone, a new one is there
            r.root.AnswerFileDialog(1, g_shell.path.c_str());
            EXPECT_EQ(c.result(r), before) << "the panel that asked is gone, yet the answer changed it";
        }
        // The editor goes away with the dialog open: nothing is done and nothing is held.
        {
            g_shell = {true, g_shell.path, {}};
            const void* key = nullptr;
            {
                testsupport::PanelRig r;
                open(r);
                c.ask(r);
                ASSERT_TRUE(r.root.FileDialogPending());
                key = &r.root;
                EXPECT_GT(MsgBoxModalDepth(key), 0);
            }
            EXPECT_EQ(MsgBoxModalDepth(key), 0);
        }
    }
    SetOpenFileDialogCallback(nullptr);
    SetSaveFileDialogCallback(nullptr);
}

// Two editors (two instances' roots) whose desktop has no chooser: each "Load Sample" opens the
// engine's own panel in its own editor, both at once. Each panel takes the keys of its own
// editor only; each is answered there (the second one first), and each command loads the file
// chosen in its own panel. While a panel waits, its editor alone holds its loads and refuses a
// second dialog.
namespace {
int ServedPanelShell(char* path, char*, const char*, const char* title)
{
    if (!path) return kAppFileDialogOwnPanel;   // no loop of the shell's own to turn
    g_shell.asked.push_back(title ? title : "");
    return kAppFileDialogServedPanel;
}

// Types a path into the panel open in `root` (the path line cleared first) and presses Return,
// as the patch window hands that editor's keys to it.
void ChooseInPanel(KGUI& root, const std::string& path)
{
    CFilePanel* panel = dynamic_cast<CFilePanel*>(FilePanelKeyWindow(&root));
    ASSERT_NE(panel, nullptr);
    for (size_t n = panel->m_line.size(); n > 0; --n) panel->OnKeyDown(8, 0);
    for (char c : path) panel->OnKeyDown(c, 0);
    panel->OnKeyDown(13, 0);
}

std::string LoadedSample(testsupport::PanelRig& r)
{
    const CSampleInfo* e = dynamic_cast<CSamplePanel*>(r.Panel())->SelectedSample();
    return e ? std::string(e->m_szName) + " " + std::to_string(e->m_nFrames) : std::string("-");
}
}   // namespace

TEST(FileAnsweredLater, TwoEditorsEachHaveTheirOwnFilePanelAndEachCommandGoesOnFromItsOwn)
{
    ASSERT_TRUE(testsupport::PanelRigSkin()) << "the built skin is missing";
    testsupport::TempDir dir;
    testsupport::WavFixture w;
    ASSERT_TRUE(
        testsupport::WriteBytes(dir.file("one.wav"), w.Image(testsupport::SineSamples(440.0, 0.5, 4410, 44100.0))));
    ASSERT_TRUE(
        testsupport::WriteBytes(dir.file("two.wav"), w.Image(testsupport::SineSamples(220.0, 0.5, 2205, 44100.0))));
    SetOpenFileDialogCallback(ServedPanelShell);
    g_shell = {};
    {
        testsupport::PanelRig a, b;
        ASSERT_TRUE(a.Open("Generator", "Sampler"));
        ASSERT_TRUE(b.Open("Generator", "Sampler"));
        const std::string before = LoadedSample(a);
        ASSERT_EQ(LoadedSample(b), before);
        for (testsupport::PanelRig* r : {&a, &b}) {
            dynamic_cast<CSamplePanel*>(r->Panel())->OnSwitchCommand(kSampleLoadButton);
            EXPECT_TRUE(r->root.FileDialogPending()) << "an editor's panel was refused while another's waits";
            EXPECT_GT(MsgBoxModalDepth(&r->root), 0) << "loads are not held";
        }
        ASSERT_EQ(g_shell.asked.size(), 2u);
        CWnd* panelA = FilePanelKeyWindow(&a.root);
        CWnd* panelB = FilePanelKeyWindow(&b.root);
        ASSERT_NE(panelA, nullptr);
        ASSERT_NE(panelB, nullptr);
        EXPECT_NE(panelA, panelB);
        EXPECT_EQ(panelA->m_pRoot, &a.root);
        EXPECT_EQ(panelB->m_pRoot, &b.root);
        // Within an editor, one at a time: a second "Load Sample" there is refused unseen.
        dynamic_cast<CSamplePanel*>(b.Panel())->OnSwitchCommand(kSampleLoadButton);
        EXPECT_EQ(g_shell.asked.size(), 2u);
        EXPECT_EQ(FilePanelKeyWindow(&b.root), panelB);
        // The second editor's panel answered first: its command alone goes on.
        const std::string lineA = dynamic_cast<CFilePanel*>(panelA)->m_line;
        ChooseInPanel(b.root, dir.file("two.wav"));
        EXPECT_FALSE(b.root.FileDialogPending());
        EXPECT_EQ(FilePanelKeyWindow(&b.root), nullptr);
        EXPECT_EQ(MsgBoxModalDepth(&b.root), 0);
        EXPECT_EQ(LoadedSample(b), dir.file("two.wav") + " 2205");
        EXPECT_TRUE(a.root.FileDialogPending());
        EXPECT_GT(MsgBoxModalDepth(&a.root), 0);
        EXPECT_EQ(FilePanelKeyWindow(&a.root), panelA);
        EXPECT_EQ(dynamic_cast<CFilePanel*>(panelA)->m_line, lineA) << "the other editor's keys reached this panel";
        EXPECT_EQ(LoadedSample(a), before);
        // Then the first editor's.
        ChooseInPanel(a.root, dir.file("one.wav"));
        EXPECT_FALSE(a.root.FileDialogPending());
        EXPECT_EQ(FilePanelKeyWindow(&a.root), nullptr);
        EXPECT_EQ(MsgBoxModalDepth(&a.root), 0);
        EXPECT_EQ(LoadedSample(a), dir.file("one.wav") + " 4410");
        EXPECT_EQ(LoadedSample(b), dir.file("two.wav") + " 2205");
        // Both open again, and one editor goes away with its panel: the other's stays and answers.
        {
            testsupport::PanelRig c;
            ASSERT_TRUE(c.Open("Generator", "Sampler"));
            dynamic_cast<CSamplePanel*>(c.Panel())->OnSwitchCommand(kSampleLoadButton);
            dynamic_cast<CSamplePanel*>(a.Panel())->OnSwitchCommand(kSampleLoadButton);
            ASSERT_TRUE(c.root.FileDialogPending());
            ASSERT_TRUE(a.root.FileDialogPending());
        }
        ASSERT_NE(FilePanelKeyWindow(&a.root), nullptr);
        ChooseInPanel(a.root, dir.file("two.wav"));
        EXPECT_FALSE(a.root.FileDialogPending());
        EXPECT_EQ(LoadedSample(a), dir.file("two.wav") + " 2205");
    }
    SetOpenFileDialogCallback(nullptr);
}
