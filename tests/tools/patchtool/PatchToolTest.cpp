// Patches built from text descriptions, their dump, and the project's banks built from them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Box.h"
#include "CReg.h"
#include "EventControl.h"
#include "Instrument.h"
#include "InstrumentBank.h"
#include "MsgBox.h"
#include "Output.h"
#include "PatchBoxes.h"
#include "PatchDump.h"
#include "PatchMachine.h"
#include "PatchText.h"
#include "Storage.h"
#include "TestSupport.h"
#include "Sf2Fixture.h"
#include "WavFixture.h"

namespace {

// Three tests build from this text and hold its values in their own checks:
// DescriptionBuildsThePatch reads the objects, ShowsTheChunkTree the dump, and
// SettingsAfterTheDescription changes Pan and Volume after it. A number changed here has to be
// changed there too, for example "at Generator1 2 3", which is expected as 40,60 in the first and
// as "at (40,60)" in the second.
const char* const kLayered = R"(# two layers
name Layered
author Tester
description first line
description second line
box Generator SubPatch
box Modulator
box Output
at Generator1 2 3
stereo Generator1
wire Generator1 -> Output1 0.5
set Output1 Pan = -0.25
power Output1 Volume = 2
mod Modulator1 -> Output1 DC = 0.75
control 3 Output1 Pan
control-name 3 Balance
control-range 3 0.25 0.75
slots Generator1 2
begin Generator1 1 Second
  box Generator Osc 2
  wire Generator1 -> Output1
  control-name 0 Inner
end
set Generator1 Patch = 1
)";

TEST(PatchText, DescriptionBuildsThePatch)
{
    CInstrumentBox box;
    std::string error;
    ASSERT_TRUE(BuildPatchFromString(kLayered, "layered.txt", &box, &error)) << error;
    CInstrument* p = box.GetInstrument();
    EXPECT_STREQ(box.GetPatchName(), "Layered");
    EXPECT_STREQ(box.m_szAuthor, "Tester");
    EXPECT_STREQ(box.m_szDescription, "first line\nsecond line");
    CBox* g = p->FindBox("Generator1");
    ASSERT_NE(g, nullptr);
    // Positions in a description are counted in steps of 20: column 2 becomes 40 and row 3 becomes
    // 60.
    EXPECT_EQ(g->m_iX, 40);
    EXPECT_EQ(g->m_iY, 60);
    EXPECT_EQ(g->m_iChannels, 2);
    CBox* out = p->GetOutputBox();
    // A wire is kept by the box it ends at, so the check looks at the first input of Output1 and
    // not at Generator1.
    EXPECT_STREQ(out->m_szInputNames[0], "Generator1");
    EXPECT_FLOAT_EQ(out->m_fInputAmounts[0], 0.5f);
    COutput* o = static_cast<COutput*>(out->m_pMachine);
    EXPECT_EQ(o->m_pVolume->m_iPower, 2);
    // A modulation is held twice, as the source's name and as a pointer to its box, and the two
    // must agree. The name is what the dump prints; the pointer has to be the very box that
    // FindBox gives.
    EXPECT_STREQ(o->m_pDC->m_szSources[0], "Modulator1");
    EXPECT_EQ(o->m_pDC->m_pSources[0], p->FindBox("Modulator1"));
    EXPECT_FLOAT_EQ(o->m_pDC->m_fAmounts[0], 0.75f);
    EXPECT_EQ(o->m_pPan->m_iAutomationIndex, 3);
    EXPECT_STREQ(p->m_Controls[3].m_szShortName, "Balance");
    // The expected control value takes two steps. Pan runs from -1 to 1, so -0.25 lies at (-0.25 +
    // 1) / 2 = 0.375 of its travel. Within the slot's range of 0.25 to 0.75 that is (0.375 - 0.25)
    // / 0.5 = 0.25. The range line comes after the "set" and "control" lines in the text, so the
    // control's value has to follow a range given late.
    EXPECT_FLOAT_EQ(p->m_Controls[3].m_fRangeMin, 0.25f);
    // Pan -0.25 is 0.375 of its travel, the middle of the slot's range.
    EXPECT_NEAR(p->m_Controls[3].m_pParam->m_fValue, 0.25f, 1e-6f);
    CPatchMachine* sub = static_cast<CPatchMachine*>(g->m_pMachine);
    ASSERT_STREQ(sub->m_pszType, "SubPatch");
    EXPECT_EQ(sub->GetSlotCount(), 2);
    // Slots count from 0, so "begin Generator1 1" fills the second of the two. The pointer is
    // asserted first because the checks below go through it to the inner patch.
    ASSERT_NE(sub->GetSlotBox(1), nullptr);
    EXPECT_STREQ(sub->GetSlotBox(1)->GetPatchName(), "Second");
    CInstrument* inner = sub->GetSlotBox(1)->GetInstrument();
    EXPECT_STREQ(inner->FindBox("Generator1")->m_pMachine->m_pszType, "Osc 2");
    EXPECT_STREQ(sub->m_pControls[0]->m_pszName, "Inner");
    // The description sets Patch to 1 after the nested block has ended. m_iSelected is looked at
    // after this call, which brings the selection in line with that parameter.
    sub->UpdateSelectedPatch();
    EXPECT_EQ(sub->m_iSelected, 1);
}

TEST(PatchText, WrongDescriptionsNameTheirLine)
{
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"box Output\nfly away", "t.txt:2: unknown directive \"fly\""},
        {"box Blender", "t.txt:1: unknown category \"Blender\""},
        {"box Generator Theremin", "t.txt:1: no module type \"Theremin\" in Generator"},
        {"box Output\nwire Generator1 -> Output1", "t.txt:2: no box \"Generator1\""},
        {"box Output\nset Output1 Pan = 3", "t.txt:2: value outside the parameter's range"},
        {"box Output\nset Output1 Wobble = 1", "t.txt:2: no parameter \"Wobble\" in Output1"},
        {"end", "t.txt:1: \"end\" without \"begin\""},
        {"box Generator SubPatch\nbegin Generator1 0\nbox Output", "t.txt:2: \"begin\" without \"end\""},
        {"box Generator SubPatch\nbegin Generator1 3\nend", "t.txt:2: no such slot"},
        {"box Output\ncontrol 128 Output1 Pan", "t.txt:2: bad slot"},
        {"box Filter Parametric\nset Filter1 Freq[5] = 0.5", "t.txt:2: no parameter \"Freq[5]\" in Filter1"},
        {"box Filter Parametric\nset Filter1 Freq[0] = 0.5", "t.txt:2: no parameter \"Freq[0]\" in Filter1"},
    };
    // A new box is needed for each case because a failed build leaves the boxes it had already
    // made; the seventeenth-box test below counts 16 of them after its refusal. With a shared box,
    // an Output1 from one case would still be there in the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CInstrumentBox box;
        std::string error;
        EXPECT_FALSE(BuildPatchFromString(c.text, "t.txt", &box, &error));
        // Searching backwards from position 0 can match at the very start and nowhere else, so
        // this is a "starts with" test. A message may go on after the expected text, and the whole
        // of it is printed on failure.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

// Parameters that share a short name (the four bands of the "Parametric") are reached as
// <name>[<k>], the k-th of that name in saved order; the plain name is the first.
TEST(PatchText, SharedNamesAreReachedByTheirCount)
{
    // Freq appears both plain and as Freq[3], so the two have to land in different parameters.
    // Order[5] goes past the four bands, to the parameter of that name that follows them.
    const char* text = "box Filter Parametric\n"
                       "set Filter1 Freq = 0.1\n"
                       "set Filter1 Freq[3] = 0.3\n"
                       "set Filter1 Type[4] = 8\n"
                       "set Filter1 Order[5] = 2\n"
                       "power Filter1 Mod[2] = 1\n";
    CInstrumentBox box;
    std::string error;
    ASSERT_TRUE(BuildPatchFromString(text, "p.txt", &box, &error)) << error;
    CMachine* m = box.GetInstrument()->FindBox("Filter1")->m_pMachine;
    ASSERT_STREQ(m->m_pszType, "Parametric");
    // Saved order: "Out", then six per band (Type, Freq, Reso, Gain, Order, Mod), then the
    // editor's "Order" and "GainMod".
    EXPECT_FLOAT_EQ(m->m_pParams[2]->m_fValue, 0.1f);
    // With "Out" at index 0, a parameter of band b stands at 1 + 6 * (b - 1) + its place in the
    // band, Type being place 0. Freq[3] is therefore 1 + 12 + 1 = 14, Type[4] is 1 + 18 + 0 = 19
    // and Mod[2] is 1 + 6 + 5 = 12.
    EXPECT_FLOAT_EQ(m->m_pParams[14]->m_fValue, 0.3f);
    EXPECT_FLOAT_EQ(m->m_pParams[19]->m_fValue, 8.0f);
    // The bands hold the first four Orders, at 5, 11, 17 and 23. The fifth is the editor's own,
    // the first parameter after the last band, at 1 + 4 * 6 = 25.
    EXPECT_FLOAT_EQ(m->m_pParams[25]->m_fValue, 2.0f);
    EXPECT_EQ(m->m_pParams[12]->m_iPower, 1);
    EXPECT_EQ(FindPatchParam(m, "Gain[4]"), m->m_pParams[22]);
    EXPECT_EQ(FindPatchParam(m, "Gain"), m->m_pParams[4]);
    // A count that is not a number gives no parameter at all; it does not fall back to the first
    // one of that name.
    EXPECT_EQ(FindPatchParam(m, "Gain[x]"), nullptr);
    // The same names after a description, as "build --set" gives them.
    ASSERT_TRUE(ApplyPatchSetting(&box, "set", "Filter1", "Gain[2]=0.75", &error)) << error;
    // The second Gain is at 1 + 6 + 3 = 10. The setting acts on the patch already built, so the
    // machine pointer taken earlier still shows the change.
    EXPECT_FLOAT_EQ(m->m_pParams[10]->m_fValue, 0.75f);
    EXPECT_FALSE(ApplyPatchSetting(&box, "set", "Filter1", "Gain[7]=0.75", &error));
}

int g_iMessages = 0;
std::string g_LastMessage;
// The callback's arguments carry no pointer of the caller's, so the text is handed to the test
// through a global.
int Record(const char*, const char* text, const char**, int)
{
    g_iMessages++;
    g_LastMessage = text;
    return 1000;
}

TEST(PatchText, SeventeenthBoxIsRefusedWithTheEditorsMessage)
{
    std::string text;
    for (int i = 0; i < 17; i++) text += "box Filter\n";
    CInstrumentBox box;
    std::string error;
    // The callback is shared by the whole process. It is set before the build, because the message
    // comes up while the boxes are being made, and cleared right after it, so that messages from
    // later tests do not end up in Record.
    MsgBoxSetCallback(&Record);
    EXPECT_FALSE(BuildPatchFromString(text, "f.txt", &box, &error));
    MsgBoxSetCallback(nullptr);
    EXPECT_EQ(error, "f.txt:17: a category holds at most 16 boxes");
    EXPECT_EQ(g_LastMessage, "Sorry, only up to 16 instances of this module is allowed !");
    // The 16 boxes made before the refusal stay in the patch. A caller whose build fails holds a
    // partly filled box, not an empty one.
    EXPECT_EQ(box.GetInstrument()->GetBoxCount(kCatFilter), 16);
}

TEST(PatchDump, ShowsTheChunkTree)
{
    CInstrumentBox box;
    std::string error;
    ASSERT_TRUE(BuildPatchFromString(kLayered, "layered.txt", &box, &error)) << error;
    CStorage s;
    // After writing, m_nPos is the length of the image. The dump is given exactly that many bytes
    // of the buffer.
    s.WriteObject(&box);
    bool ok = false;
    std::string dump = DumpPatchImage(s.m_pBuffer, (size_t)s.m_nPos, &ok);
    EXPECT_TRUE(ok);
    char head[128];
    // The number in brackets is the size of the chunk in bytes. For the outermost chunk it must
    // equal what was written, so it is put in from the storage and not as a fixed number, which
    // would break with any change to the format.
    std::snprintf(head, sizeof head, "@0 [%u] patch image \"<patch>\" version 2 name \"Layered\"", (unsigned)s.m_nPos);
    EXPECT_EQ(dump.rfind(head, 0), 0u) << dump.substr(0, 200);
    // These pieces are searched for one by one in the whole dump, so their order is not checked.
    // Pieces that span two lines also tie a breakpoint record to the module it belongs to, with
    // its indent.
    for (const char* line :
         {"\n  @", "] patch \"Layered\" version 5\n",
          "] box Generator1 (Generator) inputs [] at (40,60) channels 2 enabled candidates 9 selected 8",
          "module \"SubPatch\" (selected) version 2", "sub-patch slots: 2", "patch (in place) \"Second\" version 5",
          "module \"Osc 2\" (selected)", "box Output1 (Output) inputs [Generator1*0.5]",
          "automation slots: 128, named 3:\"Balance\"", "ranges 3:0.25..0.75",
          "module \"Envelope\" version 2 mode 0 parameters 11\n"
          "        breakpoints: version 5, 4 points, markers 2 and 2, mode 1",
          "module \"Step\" version 1 mode 0 parameters 14\n"
          "        breakpoints: version 5, 64 points, markers 2 and 2, mode 1",
          "module \"Shaper\" version 0 mode 0 parameters 8\n"
          "        breakpoints: version 5, 2 points, markers 0 and 1, mode 2"}) {
        EXPECT_NE(dump.find(line), std::string::npos) << line;
    }
    // A cut image is dumped as far as it goes and called damaged.
    std::string cut = DumpPatchImage(s.m_pBuffer, (size_t)s.m_nPos - 7, &ok);
    // The flag was true after the full dump, so the call on the image cut by 7 bytes must itself
    // set it to false.
    EXPECT_FALSE(ok);
}

// Each modulated parameter is listed under its module's values by its name in the module's
// own table, with every source and amount; a parameter without sources gets no line.
TEST(PatchDump, ListsTheModulatedParametersWithTheirSources)
{
    CInstrumentBox box;
    std::string error;
    // Cutoff gets two sources to show that they share one line, in the order given. The last "mod"
    // has no amount, and the dump below expects 1 for it.
    ASSERT_TRUE(BuildPatchFromString("box Generator Osc 1\nbox Filter SVF\nbox Modulator LFO\nbox Modulator ADSR\n"
                                     "box Output\nwire Generator1 -> Filter1\nwire Filter1 -> Output1\n"
                                     "mod Modulator1 -> Filter1 Cutoff = 0.5\nmod Modulator2 -> Filter1 Cutoff = -0.25\n"
                                     "mod Modulator2 -> Filter1 Reso\n",
                                     "mod.txt", &box, &error))
        << error;
    CStorage s;
    s.WriteObject(&box);
    bool ok = false;
    const std::string dump = DumpPatchImage(s.m_pBuffer, (size_t)s.m_nPos, &ok);
    EXPECT_TRUE(ok) << dump;
    const size_t svf = dump.find("module \"SVF\" (selected)");
    ASSERT_NE(svf, std::string::npos) << dump;
    const size_t values = dump.find("values:", svf);
    // The search starts 10 characters into the match to get past its own word "module". What it
    // finds is the start of the next module, which closes the stretch of text that belongs to the
    // SVF.
    const size_t next = dump.find("module", svf + 10);
    const size_t cutoff = dump.find("\n        mod Cutoff <- Modulator1*0.5 Modulator2*-0.25\n", values);
    const size_t reso = dump.find("\n        mod Reso <- Modulator2*1\n", values);
    // Both conditions are needed: the line must exist, and it must come before the next module.
    // Otherwise a line listed under another module would pass.
    EXPECT_TRUE(cutoff != std::string::npos && cutoff < next) << dump.substr(svf, 400);
    EXPECT_TRUE(reso != std::string::npos && reso < next) << dump.substr(svf, 400);
    // The only "mod" lines are these two.
    size_t count = 0;
    // The spaces on both sides keep "module" and longer words out of the count. Going on from at +
    // 1 makes sure the search moves forward and ends.
    for (size_t at = dump.find(" mod "); at != std::string::npos; at = dump.find(" mod ", at + 1)) count++;
    EXPECT_EQ(count, 2u) << dump;
}

// The project's banks are built from their descriptions at build time.
TEST(FactoryBank, EveryListedProgramLoads)
{
    testsupport::TempDir settings;
    // Settings are read from a folder of the test's own, and those already loaded are dropped
    // after the switch, so that neither the user's settings nor an earlier test's decide what the
    // bank loads.
    CReg::SetFolder(settings.path().c_str());
    CReg::Unload();
    std::string data = std::string(MERVANE_BINARY_DIR) + "/data";
    // Looking for the index first makes a missing build step fail here, by name, and not as an odd
    // result from the bank further down.
    std::ifstream index(data + "/Patches/Factory/index.txt");
    ASSERT_TRUE(index.good());
    CInstrumentBank bank;
    // The data path has to be in place before the bank is chosen, since "Factory" alone does not
    // say where the folder is. The next checks then make sure that the list came from that folder.
    std::snprintf(bank.m_szDataPath, sizeof bank.m_szDataPath, "%s", data.c_str());
    ASSERT_TRUE(bank.SetBankIndexPath("Factory"));
    EXPECT_EQ(bank.m_iIndexSource, kIndexFromFolder);
    int loaded = 0;
    for (int n = 0; n < kIndexListedMax; n++) {
        char name[kProgramNameSize];
        bank.GetListedProgramName(n, name, sizeof name);
        // Positions without a name are gaps in the list and are passed over; they do not end it.
        if (!name[0]) continue;
        SCOPED_TRACE(name);
        CInstrumentBox* box = bank.LoadBankPatch(0, n);
        ASSERT_NE(box, nullptr);
        // The name in the index and the name stored in the patch itself must be the same, so
        // renaming a program means changing both.
        EXPECT_STREQ(box->GetPatchName(), name);
        EXPECT_NE(box->GetInstrument()->GetOutputBox(), nullptr);
        loaded++;
    }
    // Without this count an index with no names would pass, as the loop would skip its way through
    // every position.
    EXPECT_GE(loaded, 2);
    char name[kProgramNameSize];
    bank.GetListedProgramName(0, name, sizeof name);
    EXPECT_STREQ(name, "Init");
    CReg::Unload();
}

// The tool run as a user runs it: standard error and exit status.
struct ToolRun {
    int status;
    std::string err;
};
ToolRun RunPatchTool(const testsupport::TempDir& dir, const std::string& args)
{
    // The time limit turns a tool that hangs into a failed status check, since "timeout" ends it
    // and exits with 124. The arguments go through the shell, so callers put their paths in single
    // quotes. Each run writes over the "stderr" file of the one before.
    const std::string cmd = "timeout 20 '" PATCHTOOL_PROGRAM "' " + args + " 2>'" + dir.file("stderr") + "'";
    const int raw = std::system(cmd.c_str());
    // A run that did not end by a normal exit gives -1, which no exit status can equal.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, dir.read("stderr")};
}

// Outputs that are not regular files: a device named as the output is written into and stays
// a device, a folder is refused with a message; a device or FIFO to dump is refused at once.
TEST(PatchToolProgram, SpecialFiles)
{
    testsupport::TempDir dir;
    const std::string node = dir.file("null");
    // Making a device node usually needs special rights, so the test is skipped where that fails.
    // It comes first, before other files are made.
    if (!testsupport::MakeNode(node, 'c')) GTEST_SKIP() << "device nodes cannot be made here";
    ASSERT_TRUE(testsupport::MakeNode(dir.file("fifo"), 'p'));
    ASSERT_TRUE(testsupport::MakeNode(dir.file("folder"), 'd'));
    dir.write("p.txt", "name Plain\nbox Output\n");
    struct Case {
        std::string args;
        int status;
        const char* message;
    } cases[] = {
        {"build '" + dir.file("p.txt") + "' '" + node + "'", 0, ""},
        {"build '" + dir.file("p.txt") + "' '" + dir.file("folder") + "'", 1, "is a folder"},
        {"dump '" + dir.file("fifo") + "'", 1, "cannot be read"},
        {"dump '" + node + "'", 1, "cannot be read"},
        // A description is read from a regular file only: a FIFO or a device as the input
        // was once waited on or read without end.
        {"build '" + dir.file("fifo") + "' '" + dir.file("out.vmo") + "'", 1, "not a regular file"},
        {"build '" + node + "' '" + dir.file("out.vmo") + "'", 1, "not a regular file"},
    };
    for (const Case& c : cases) {
        ToolRun r = RunPatchTool(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    }
    // The exit status alone would not show a device swapped for a regular file of the same name,
    // so the type of the node is looked at once more after the runs.
    EXPECT_EQ(testsupport::NodeType(node), unsigned(S_IFCHR)) << "the device was replaced";
    EXPECT_EQ(testsupport::NodeType(dir.file("folder")), unsigned(S_IFDIR));
}

// "sample" lines: good files load, bad ones stop the build with the loader's message, a missing
// file names the description, its line and the path; FIFOs and damaged sizes never hang it.
TEST(PatchToolProgram, SampleLinesLoadOrStopWithTheLoadersMessage)
{
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::MakeNode(dir.file("pipe.wav"), 'p'));
    const std::vector<float> tone = testsupport::SineSamples(440.0, 0.5, 1000, 44100.0);
    // The "values" field counts samples over all channels, and 0 means that the test writes no
    // file. Three channels get 999 values, which is 333 whole frames. The single value of the
    // 24-bit stereo file is half a frame, 3 bytes of 6, so there is nothing complete to load.
    struct Case {
        const char* file;
        testsupport::WavFixture wav;
        size_t values;
        int status;
        const char* message;
    };
    auto wav = [](int channels, int bits) {
        testsupport::WavFixture w;
        w.channels = channels;
        w.bits = bits;
        return w;
    };
    testsupport::WavFixture oversized, shortSmpl, hugeLoop;
    // The header claims far more data than the file has, and the dump must still show 1000 frames.
    // The two loop cases cannot be used either: 40 bytes are too few for a "smpl" chunk with a
    // loop (36 + 24), and the other loop starts after its end. For these the dump must show "loop
    // 0-999 off".
    oversized.dataSizeField = 0x7ffffff0;
    shortSmpl.loop = true;
    shortSmpl.smplBytes = 40;
    hugeLoop.loop = true;
    hugeLoop.loopStart = 0xFFFFFFF0u;
    hugeLoop.loopEnd = 500;
    const Case cases[] = {
        {"good.wav", wav(1, 16), 1000, 0, ""},
        {"eight.wav", wav(1, 8), 1000, 1, "Sorry, only 16, 24 and 32 bit samples are supported"},
        {"three.wav", wav(3, 16), 999, 1, "Sorry, only mono or stereo samples are supported"},
        {"short.wav", wav(2, 24), 1, 1, "Incompatible audio file format"},
        {"oversized.wav", oversized, 1000, 0, ""},
        {"smpl40.wav", shortSmpl, 1000, 0, ""},
        {"hugeloop.wav", hugeLoop, 1000, 0, ""},
        {"pipe.wav", {}, 0, 1, "Unable to read Wavefile"},
        {"missing.wav", {}, 0, 1, "p.txt:3: sample file not found: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (c.values) {
            std::vector<float> x(tone.begin(), tone.begin() + (long)c.values);
            ASSERT_TRUE(testsupport::WriteBytes(dir.file(c.file), c.wav.Image(x)));
        }
        // The file is named without a folder, and the tool does not run inside the test's folder,
        // so the name has to be looked up beside the description. The "sample" line is the third
        // one, which is where "p.txt:3" comes from.
        dir.write("p.txt",
                  std::string("name S\nbox Generator Sampler\nsample Generator1 ") + c.file +
                      " root 69 keys 10-20\nbox Output\n");
        ToolRun r = RunPatchTool(dir, "build '" + dir.file("p.txt") + "' '" + dir.file("p.vmo") + "'");
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // A refused build has nothing to dump. Going on would read the p.vmo left by an earlier
        // case.
        if (c.status != 0) continue;
        // The dump shows the loaded entry as the description set it up.
        const std::string dump = dir.file("dump");
        // The dump goes to standard output, which RunPatchTool does not keep, so the tool is run
        // directly here with its output sent to a file.
        ASSERT_EQ(std::system(("'" PATCHTOOL_PROGRAM "' dump '" + dir.file("p.vmo") + "' > '" + dump + "'").c_str()),
                  0);
        const std::string text = dir.read("dump");
        EXPECT_NE(text.find("frames 1000, name \"" + std::string(c.file) + "\""), std::string::npos) << text;
        EXPECT_NE(text.find("root 69, fine 0, keys 10-20"), std::string::npos) << text;
        EXPECT_NE(text.find("loop 0-999 off"), std::string::npos) << text;
    }
}

// "import-sfz" and "import-sf2" lines: the list the import makes is stored and dumped; a refused
// import stops the build with the importer's message.
TEST(PatchToolProgram, ImportLinesStoreTheImportedList)
{
    testsupport::TempDir dir;
    testsupport::WavFixture mono;
    const std::vector<float> tone = testsupport::SineSamples(440.0, 0.5, 1000, 44100.0);
    for (const char* name : {"Piano C4.wav", "l.wav", "r.wav"})
        ASSERT_TRUE(testsupport::WriteBytes(dir.file(name), mono.Image(tone)));
    // A WAV image under a bank's name: the file exists and can be read, so the refusal has to come
    // from its content. The case with "nothere.sf2" covers the missing file.
    ASSERT_TRUE(testsupport::WriteBytes(dir.file("notabank.sf2"), mono.Image(tone)));
    testsupport::Sf2Bank bank = testsupport::SimpleBank(3, 500);
    // The two zones use samples 0 and 2 and leave out 1. The import still lists all three, and the
    // unused one shows keys 0-119 where the others show the range of their zone.
    bank.instruments = {{"Split",
                         {{testsupport::KeyRange(36, 47), testsupport::SampleId(0)},
                          {testsupport::KeyRange(48, 60), testsupport::SampleId(2)}}}};
    bank.presets = {{"Piano", 0, 0, {{testsupport::Instrument(0)}}}};
    ASSERT_TRUE(testsupport::WriteBytes(dir.file("split.sf2"), bank.Image()));
    // The sample's name holds a space, so the value must run on to the next setting and not stop
    // at the first blank. The note names c4 and e4 are expected as keys 60 and 64.
    dir.write("piano.sfz", "<region> sample=Piano C4.wav lokey=c4 hikey=e4\n");
    // Two mono files panned hard left and right are expected as one stereo entry, under the name
    // of the second file.
    dir.write("pair.sfz", "<region> sample=l.wav pan=-100\n<region> sample=r.wav pan=100\n");
    dir.write("missing.sfz", "<region> sample=gone.wav\n");
    struct Case {
        const char* line;
        int status;
        std::vector<std::string> shown;   // in the dump, or in the error output when refused
    };
    const Case cases[] = {
        {"import-sfz Generator1 piano.sfz",
         0,
         {"samples: 1\n", "frames 1000, name \"Piano C4.wav\"", "root 60, fine 0, keys 60-64, velocities 0-127"}},
        {"import-sfz Generator1 pair.sfz", 0, {"samples: 1\n", "channels 2, frames 1000, name \"r.wav\""}},
        {"import-sf2 Generator1 split.sf2",
         0,
         {"samples: 3\n", "name \"Sample 0\", loop 0-0 off, root 60, fine 0, keys 36-47",
          "name \"Sample 1\", loop 0-0 off, root 60, fine 0, keys 0-119",
          "name \"Sample 2\", loop 0-0 off, root 60, fine 0, keys 48-60"}},
        {"import-sfz Generator1 missing.sfz",
         1,
         {"Unable to read Wavefile: " + dir.file("gone.wav"), "p.txt:3: the SFZ file could not be imported"}},
        {"import-sf2 Generator1 notabank.sf2",
         1,
         {"Unable to read Soundfont file", "p.txt:3: the SoundFont bank could not be imported"}},
        {"import-sf2 Generator1 nothere.sf2", 1, {"p.txt:3: sample file not found"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        dir.write("p.txt", std::string("name S\nbox Generator Sampler\n") + c.line + "\nbox Output\n");
        ToolRun r = RunPatchTool(dir, "build '" + dir.file("p.txt") + "' '" + dir.file("p.vmo") + "'");
        ASSERT_EQ(r.status, c.status) << r.err;
        // Where to look depends on the outcome: a refused import is judged by its error output, a
        // stored one by the dump of the written patch.
        std::string text = r.err;
        if (c.status == 0) {
            ASSERT_EQ(
                std::system(
                    ("'" PATCHTOOL_PROGRAM "' dump '" + dir.file("p.vmo") + "' > '" + dir.file("dump") + "'").c_str()),
                0);
            text = dir.read("dump");
        }
        for (const std::string& shown : c.shown)
            EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
    }
}

TEST(PatchDump, AnEmptySamplerShowsItsOneEntry)
{
    CInstrumentBox box;
    std::string error;
    ASSERT_TRUE(BuildPatchFromString("name E\nbox Generator Sampler\nbox Output\n", "e.txt", &box, &error)) << error;
    CStorage s;
    s.WriteObject(&box);
    bool ok = false;
    const std::string text = DumpPatchImage(s.m_pBuffer, (size_t)s.m_nPos, &ok);
    EXPECT_TRUE(ok) << text;
    EXPECT_NE(text.find("module \"Sampler\" (selected) version 3"), std::string::npos) << text;
    EXPECT_NE(text.find("samples: 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("sample 1: header 50 bytes, rate 0, bits 0, channels 0, frames 0, name \"\", loop 0-0 off, "
                        "root 36, fine 0, keys 1-12, velocities 0-127"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("block 1: 0 bytes"), std::string::npos) << text;
    // Loading and saving again gives the same bytes.
    s.Rewind();
    // The image is read from its start, hence the rewind after writing. ReadPatchImage hands over
    // a box that the caller must delete, which the unique_ptr does.
    std::unique_ptr<CInstrumentBox> again(CInstrumentBank::ReadPatchImage(&s, "e"));
    ASSERT_NE(again, nullptr);
    CStorage t;
    t.WriteObject(again.get());
    // Equal sizes are asserted first, so that memcmp does not run past the end of the shorter
    // image.
    ASSERT_EQ(t.m_nPos, s.m_nPos);
    EXPECT_EQ(std::memcmp(t.m_pBuffer, s.m_pBuffer, (size_t)s.m_nPos), 0);
}

// "build" with settings: they land in the written patch, a later one wins, and a wrong one
// fails the build without writing the file.
TEST(PatchToolProgram, BuildWithSettings)
{
    testsupport::TempDir dir;
    dir.write("p.txt", "name Plain\nbox Output\nset Output1 Pan = 0.25\n");
    // Settings may stand before, between and after the two paths. Pan is given three times, 0.25
    // in the description, then 0.5 and -0.75, and the last one must win.
    ToolRun ok = RunPatchTool(dir,
                              "build --set Output1 Pan=0.5 '" + dir.file("p.txt") + "' --power Output1 Volume=4 '" +
                                  dir.file("p.vmo") + "' --set Output1 Pan=-0.75");
    ASSERT_EQ(ok.status, 0) << ok.err;
    CStorage s;
    ASSERT_TRUE(s.ReadFile(dir.file("p.vmo").c_str()));
    std::unique_ptr<CInstrumentBox> box(CInstrumentBank::ReadPatchImage(&s, "p.vmo"));
    ASSERT_NE(box, nullptr);
    COutput* o = static_cast<COutput*>(box->GetInstrument()->GetOutputBox()->m_pMachine);
    EXPECT_FLOAT_EQ(o->m_pPan->m_fValue, -0.75f);
    EXPECT_EQ(o->m_pVolume->m_iPower, 4);

    ToolRun bad =
        RunPatchTool(dir, "build '" + dir.file("p.txt") + "' '" + dir.file("q.vmo") + "' --set Output1 Pan=9");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("--set Output1 Pan=9: value outside"), std::string::npos) << bad.err;
    // NodeType gives 0 when nothing is there, so the refused build has not left even an empty
    // q.vmo.
    EXPECT_EQ(testsupport::NodeType(dir.file("q.vmo")), 0u);
    ToolRun cut = RunPatchTool(dir, "build '" + dir.file("p.txt") + "' '" + dir.file("q.vmo") + "' --set Output1");
    // A "--set" cut off before its assignment is a wrong command line and ends with 2, unlike a
    // build that was tried and failed, which ends with 1.
    EXPECT_EQ(cut.status, 2);
}

// Settings given apart from the description, as "build" takes them after it: applied in
// order, checked as the description's lines are, and a wrong one names itself.
TEST(PatchText, SettingsAfterTheDescription)
{
    struct Case {
        const char* verb;
        const char* box;
        const char* assignment;
        const char* error;   // empty: applies
    } cases[] = {
        {"set", "Output1", "Pan=0.5", ""},
        {"set", "Output1", "Pan=-1", ""},
        {"power", "Output1", "Volume=3", ""},
        {"set", "Output1", "Pan=2", "--set Output1 Pan=2: value outside the parameter's range"},
        {"set", "Output1", "Pan", "--set Output1 Pan: wants <box> <parameter>=<value>"},
        {"set", "Output2", "Pan=0", "--set Output2 Pan=0: no box \"Output2\""},
        {"power", "Output1", "Wobble=1", "--power Output1 Wobble=1: no parameter \"Wobble\" in Output1"},
        {"power", "Output1", "Volume=256", "--power Output1 Volume=256: bad index"},
        {"power", "Output1", "Volume=x", "--power Output1 Volume=x: bad index"},
    };
    // One patch serves all the cases, so their order matters: each setting works on what the ones
    // before it left.
    CInstrumentBox box;
    std::string error;
    ASSERT_TRUE(BuildPatchFromString(kLayered, "layered.txt", &box, &error)) << error;
    COutput* o = static_cast<COutput*>(box.GetInstrument()->GetOutputBox()->m_pMachine);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.assignment);
        // A setting that applies need not touch the text, so an error left from the case before
        // has to be removed first.
        error.clear();
        EXPECT_EQ(ApplyPatchSetting(&box, c.verb, c.box, c.assignment, &error), !*c.error);
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
    // These are the last accepted values, Pan=-1 and Volume=3. The refused settings came after
    // them and must not have changed anything.
    EXPECT_FLOAT_EQ(o->m_pPan->m_fValue, -1.0f);
    EXPECT_EQ(o->m_pVolume->m_iPower, 3);
}

}   // namespace

// A "BitShuffle" pattern from a description: the module renders with it, the dump shows the
// record (version 1, five parameters, the 16 entries), and loading and saving again gives the
// same bytes.
TEST(PatchText, BitShufflePatternIsStoredAndDumped)
{
    // The pattern's last entry is -1, the lowest allowed, so the round trip covers a negative
    // value too. Bits shows up as the second of the five values in the dump, the 0.2.
    const char* text = "box Effect BitShuffle\nbox Output\nwire Effect1 -> Output1\n"
                       "pattern Effect1 15 14 13 12 11 10 9 8 7 6 5 4 3 2 1 -1\nset Effect1 Bits = 0.2\n";
    CInstrumentBox box;
    std::string error;
    ASSERT_TRUE(BuildPatchFromString(text, "b.txt", &box, &error)) << error;
    CStorage first;
    first.WriteObject(&box);
    bool ok = false;
    const std::string dump = DumpPatchImage(first.m_pBuffer, (size_t)first.m_nPos, &ok);
    EXPECT_TRUE(ok);
    for (const char* line : {"module \"BitShuffle\" (selected) version 1 mode 0 parameters 5\n",
                             "values: 1 0.2 1 1 0\n", "bit pattern: 15 14 13 12 11 10 9 8 7 6 5 4 3 2 1 -1\n"})
        EXPECT_NE(dump.find(line), std::string::npos) << line << dump;

    first.Rewind();
    std::unique_ptr<CInstrumentBox> loaded(CInstrumentBank::ReadPatchImage(&first, "b.txt"));
    ASSERT_NE(loaded, nullptr);
    CStorage second;
    second.WriteObject(loaded.get());
    ASSERT_EQ(second.m_nPos, first.m_nPos);
    EXPECT_EQ(std::memcmp(second.m_pBuffer, first.m_pBuffer, (size_t)first.m_nPos), 0);

    // Too few entries (3), a value one past the top (16) and one entry too many (17) share one
    // message. The last case has a valid pattern, so what stops it is the kind of module.
    struct Case {
        const char* text;
        const char* error;
    } bad[] = {
        {"box Effect BitShuffle\npattern Effect1 0 1 2", "b.txt:2: pattern needs 16 entries of -1..15"},
        {"box Effect BitShuffle\npattern Effect1 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 16",
         "b.txt:2: pattern needs 16 entries of -1..15"},
        {"box Effect BitShuffle\npattern Effect1 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 0",
         "b.txt:2: pattern needs 16 entries of -1..15"},
        {"box Output\npattern Output1 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15",
         "b.txt:2: Output1 is not a BitShuffle module"},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.text);
        CInstrumentBox b;
        EXPECT_FALSE(BuildPatchFromString(c.text, "b.txt", &b, &error));
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}
