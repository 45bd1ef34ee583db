// SFZ instruments imported into "Sampler" and "Granular": the regions' keys, velocities, roots,
// names and loops, scopes and comments, stereo pairs, refused regions and paths, the region
// limit, and the imported samples played as sound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <cstring>
#include <string>
#include <vector>

#include "ImportRig.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "modules/samplers/Granular.h"
#include "modules/samplers/SampleImport.h"
#include "modules/samplers/Sampler.h"

using namespace importrig;

namespace {

// What one imported record must hold.
struct Expect {
    const char* name;
    int keyLow, keyHigh, root;
    int velLow = 0, velHigh = 127;
    int loop = 0;   // loop flag
    uint32_t loopStart = 0, loopEnd = 3999;   // the fixture WAVs hold 4000 frames
};

struct RegionCase {
    const char* what;
    std::string sfz;
    std::vector<Expect> records;
};

}   // namespace

TEST(SfzImport, RegionsGiveKeysRootsNamesAndLoops)
{
    const RegionCase cases[] = {
        {"name with its space, note names",
         "<region> sample=Piano C4.wav lokey=c4 hikey=e4\n",
         {{"Piano C4.wav", 60, 64, 60}}},
        {"numbers and names agree", "<region> sample=a.wav lokey=60 hikey=c5\n", {{"a.wav", 60, 72, 60}}},
        {"c-1, c#4, h3", "<region> sample=a.wav lokey=c-1 hikey=c#4 pitch_keycenter=h3\n", {{"a.wav", 24, 61, 59}}},
        {"g9 is 127, kept as 119", "<region> sample=a.wav hikey=g9\n", {{"a.wav", 0, 119, 0}}},
        {"key sets both and the root", "<region> sample=a.wav key=a3\n", {{"a.wav", 57, 57, 57}}},
        {"velocities, bounded", "<region> sample=a.wav lovel=20 hivel=300\n", {{"a.wav", 0, 119, 0, 20, 127}}},
        {"tabs separate opcodes", "<region>\tsample=a.wav\tlokey=60\thikey=64\n", {{"a.wav", 60, 64, 60}}},
        {"// starts a comment after the path", "<region> sample=a.wav // the first layer\n", {{"a.wav", 0, 119, 0}}},
        {"comment lines", "// <region> sample=b.wav\n<region> sample=a.wav lokey=1\n", {{"a.wav", 1, 119, 1}}},
        {"opcodes before any header do nothing", "lokey=70\n<region> sample=a.wav\n", {{"a.wav", 0, 119, 0}}},
        {"an opcode is its whole name", "<region> sample=a.wav keyswitch=60 key lokeyx=5\n", {{"a.wav", 0, 119, 0}}},
        {"groups give defaults to later regions",
         "<group> lokey=40 hikey=50\n<region> sample=a.wav\n<region> sample=b.wav hikey=45\n",
         {{"a.wav", 40, 50, 40}, {"b.wav", 40, 45, 40}}},
        {"a group after a region leaves it alone",
         "<region> sample=a.wav\n<group> lokey=70\n<region> sample=b.wav\n",
         {{"a.wav", 0, 119, 0}, {"b.wav", 70, 119, 70}}},
        {"global, then group",
         "<global> hivel=100\n<group> lokey=30\n<region> sample=a.wav\n",
         {{"a.wav", 30, 119, 30, 0, 100}}},
        {"loop points without a loop mode: no loop",
         "<region> sample=a.wav loopstart=100 loopend=2000\n",
         {{"a.wav", 0, 119, 0}}},
        {"a loop mode takes the points",
         "<region> sample=a.wav loopmode=loop_continuous loopstart=100 loopend=2000\n",
         {{"a.wav", 0, 119, 0, 0, 127, 1, 100, 2000}}},
        {"no_loop means no loop",
         "<region> sample=a.wav loopmode=no_loop loopstart=100 loopend=2000\n",
         {{"a.wav", 0, 119, 0}}},
        {"no_loop also over the file's own loop",
         "<region> sample=looped.wav loopmode=no_loop\n",
         {{"looped.wav", 0, 119, 0}}},
        {"the file's loop without a loop mode",
         "<region> sample=looped.wav\n",
         {{"looped.wav", 0, 119, 0, 0, 127, 1, 500, 3000}}},
        {"the file's loop wins over the region's",
         "<region> sample=looped.wav loopmode=loop_sustain loopstart=10 loopend=20\n",
         {{"looped.wav", 0, 119, 0, 0, 127, 1, 500, 3000}}},
        {"a negative loop start is no loop start",
         "<region> sample=a.wav loopmode=loop_continuous loopstart=-5 loopend=100\n",
         {{"a.wav", 0, 119, 0, 0, 127, 1, 0, 100}}},
        {"a loop end beyond the frames: no loop",
         "<region> sample=a.wav loopmode=loop_continuous loopstart=5 loopend=4000\n",
         {{"a.wav", 0, 119, 0}}},
        {"backslashes separate folders", "<region> sample=sub\\b.wav\n", {{"sub\\b.wav", 0, 119, 0}}},
        {"one folder up is allowed", "<region> sample=../up.wav\n", {{"../up.wav", 0, 119, 0}}},
        {"two regions on one line",
         "<region> sample=a.wav lokey=1 <region> sample=b.wav lokey=2\n",
         {{"a.wav", 1, 119, 1}, {"b.wav", 2, 119, 2}}},
    };
    for (const RegionCase& c : cases) {
        SCOPED_TRACE(c.what);
        SfzFolder dir;
        dir.Wav("a.wav");
        dir.Wav("b.wav");
        dir.Wav("Piano C4.wav");
        dir.Wav("sub/b.wav");
        dir.Wav("../up.wav");
        dir.Wav("looped.wav", Mono16(), 500, 3000);
        CSampler s;
        Messages m;
        ASSERT_TRUE(s.ImportSfz(dir.Sfz(c.sfz).c_str())) << m.All();
        EXPECT_EQ(m.Count(), 0u) << m.All();
        ASSERT_EQ(s.m_nSamples, (int)c.records.size());
        for (size_t i = 0; i < c.records.size(); ++i) {
            const Expect& e = c.records[i];
            const CSampleInfo* r = s.m_pSamples[i];
            SCOPED_TRACE(i);
            EXPECT_STREQ(r->m_szName, e.name);
            EXPECT_EQ(r->m_nKeyLow, e.keyLow);
            EXPECT_EQ(r->m_nKeyHigh, e.keyHigh);
            EXPECT_EQ(r->m_nRootKey, e.root);
            EXPECT_EQ(r->m_nVelLow, e.velLow);
            EXPECT_EQ(r->m_nVelHigh, e.velHigh);
            EXPECT_EQ(r->m_bLoop, e.loop);
            EXPECT_EQ(r->m_nLoopStart, e.loopStart);
            EXPECT_EQ(r->m_nLoopEnd, e.loopEnd);
            EXPECT_EQ(r->m_nFrames, 4000u);
            EXPECT_EQ(r->m_nBits, 16u);
            EXPECT_EQ(r->m_nFineTune, 0);
        }
        EXPECT_EQ(s.m_nSelected, 0);
    }
}

TEST(SfzImport, NoteNames)
{
    const struct {
        const char* text;
        int note;
    } cases[] = {{"c4", 60},
                 {"C4", 60},
                 {"a4", 69},
                 {"c-1", 24},
                 {"c#4", 61},
                 {"h3", 59},
                 {"b3", 59},
                 {"g9", 127},
                 {"60", 60},
                 {"127", 127},
                 {"99999999999999999999", 255},
                 {"c", 0},
                 {"dx", 2},
                 {"c#", 1},
                 {"e99999999999", 4 + 12 * 20 + 12 > 255 ? 255 : 4 + 12 * 20 + 12},
                 {"", 0}};
    for (const auto& c : cases) EXPECT_EQ(ParseNoteName(c.text), c.note) << c.text;
}

// Pairs: only a pan -100 region and a pan 100 region over the same keys, velocities and root
// join, into one stereo record with the pan -100 file on the left; the formats must agree.
TEST(SfzImport, PannedPairsBecomeStereo)
{
    struct Case {
        const char* what;
        std::string sfz;
        std::vector<int> channels;   // per record
    };
    const Case cases[] = {
        {"left then right", "<region> sample=l.wav pan=-100\n<region> sample=r.wav pan=100\n", {2}},
        {"right then left", "<region> sample=r.wav pan=100\n<region> sample=l.wav pan=-100\n", {2}},
        {"round robins without pan stay apart", "<region> sample=l.wav\n<region> sample=r.wav\n", {1, 1}},
        {"a third panned region stays mono",
         "<region> sample=l.wav pan=-100\n<region> sample=r.wav pan=100\n<region> sample=r.wav pan=100\n",
         {2, 1}},
        {"other keys stay apart",
         "<region> sample=l.wav pan=-100 key=60\n<region> sample=r.wav pan=100 key=61\n",
         {1, 1}},
        {"other lengths stay apart", "<region> sample=l.wav pan=-100\n<region> sample=short.wav pan=100\n", {1, 1}},
        {"other bit depths stay apart", "<region> sample=l.wav pan=-100\n<region> sample=f24.wav pan=100\n", {1, 1}},
        {"other rates stay apart", "<region> sample=l.wav pan=-100\n<region> sample=r48.wav pan=100\n", {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SfzFolder dir;
        dir.Wav("l.wav", Mono16(), 0, 0, 0.25f);
        dir.Wav("r.wav", Mono16(), 0, 0, -0.5f);
        dir.Wav("short.wav", Mono16(), 0, 0, -0.5f, 3999);
        WavFixtureSpec f24 = Mono16();
        f24.bits = 24;
        dir.Wav("f24.wav", f24, 0, 0, -0.5f);
        WavFixtureSpec r48 = Mono16();
        r48.rate = 48000;
        dir.Wav("r48.wav", r48, 0, 0, -0.5f);
        CSampler s;
        ASSERT_TRUE(s.ImportSfz(dir.Sfz(c.sfz).c_str()));
        ASSERT_EQ(s.m_nSamples, (int)c.channels.size());
        for (size_t i = 0; i < c.channels.size(); ++i) {
            const CSampleInfo* r = s.m_pSamples[i];
            EXPECT_EQ((int)r->m_nChannels, c.channels[i]) << i;
            if (r->m_nChannels != 2) continue;
            const int16_t* d = (const int16_t*)r->Data();
            EXPECT_NEAR(d[200] / 32768.0, 0.25, 1e-3);   // left: the pan -100 file
            EXPECT_NEAR(d[201] / 32768.0, -0.5, 1e-3);
            EXPECT_EQ(r->m_nFrames, 4000u);
        }
    }
}

// A refused region or file leaves the list as it was, names the path where there is one, and
// never waits on a FIFO.
TEST(SfzImport, RefusedFilesLeaveTheListUnchanged)
{
    struct Case {
        const char* what;
        std::string sfz;
        std::string message;   // "" for none; "@" stands for the folder
    };
    const std::string longName(1100, 'x');
    const Case cases[] = {
        {"missing file", "<region> sample=missing.wav\n", "Unable to read Wavefile: @missing.wav"},
        {"a region without a sample", "<region> lokey=3\n", "Unable to read Wavefile: @"},
        {"a FIFO", "<region> sample=pipe.wav\n", "Unable to read Wavefile: @pipe.wav"},
        {"a folder", "<region> sample=sub\n", "Unable to read Wavefile: @sub"},
        {"two folders up", "<region> sample=../../x.wav\n", "leaves the folder of the SFZ file: ../../x.wav"},
        {"up and down and up twice", "<region> sample=a/../../../x.wav\n", "leaves the folder of the SFZ file"},
        {"absolute path", "<region> sample=/etc/passwd\n", "is not relative to the SFZ file: /etc/passwd"},
        {"home folder", "<region> sample=~/x.wav\n", "is not relative to the SFZ file: ~/x.wav"},
        {"a long path", "<region> sample=" + longName + ".wav\n", "The sample path is too long"},
        {"eight bits", "<region> sample=a.wav\n<region> sample=eight.wav\n",
         "only 16, 24 and 32 bit samples are supported"},
        {"three channels", "<region> sample=three.wav\n", "Sorry, only mono or stereo samples are supported"},
        {"no whole frame", "<region> sample=empty.wav\n", "Incompatible audio file format"},
        {"32 bits of format 2", "<region> sample=a.wav\n<region> sample=adpcm.wav\n", "Incompatible audio file format"},
        {"no region", "lokey=3 sample=a.wav\n<group> key=4\n", ""},
        {"an empty file", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SfzFolder dir;
        dir.Wav("a.wav");
        dir.Fifo("pipe.wav");
        dir.Folder("sub");
        WavFixtureSpec eight = Mono16();
        eight.bits = 8;
        dir.Wav("eight.wav", eight);
        WavFixtureSpec three = Mono16();
        three.channels = 3;
        dir.Wav("three.wav", three);
        dir.Wav("empty.wav", Mono16(), 0, 0, 0.1f, 0);
        WavFixtureSpec adpcm = Mono16();
        adpcm.bits = 32;
        adpcm.formatTag = 2;
        dir.Wav("adpcm.wav", adpcm);
        CSampler s;
        dir.Before(s);
        Messages m;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(s.ImportSfz(dir.Sfz(c.sfz).c_str()));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
        dir.ExpectBefore(s);
        if (c.message.empty()) {
            EXPECT_EQ(m.Count(), 0u) << m.All();
        } else {
            std::string want = c.message;
            const size_t at = want.find('@');
            if (at != std::string::npos) want.replace(at, 1, dir.path() + "/");
            EXPECT_NE(m.All().find(want), std::string::npos) << m.All();
        }
    }
    // A file that is not there at all.
    CSampler s;
    Messages m;
    EXPECT_FALSE(s.ImportSfz("/nonexistent/folder/x.sfz"));
    EXPECT_EQ(s.m_nSamples, 1);
}

TEST(SfzImport, ThreeHundredRegionsKeep256WithAMessage)
{
    SfzFolder dir;
    dir.Wav("a.wav", Mono16(), 0, 0, 0.25f, 64);
    std::string text;
    for (int i = 0; i < 300; ++i) text += "<region> sample=a.wav key=" + std::to_string(i % 120) + "\n";
    CSampler s;
    Messages m;
    ASSERT_TRUE(s.ImportSfz(dir.Sfz(text).c_str()));
    EXPECT_EQ(s.m_nSamples, 256);
    EXPECT_EQ(m.Count(), 1u);
    EXPECT_NE(m.All().find("256"), std::string::npos) << m.All();
    EXPECT_EQ(s.m_pSamples[255]->m_nKeyLow, 255 % 120);
    // The "Sample" parameter spans the list.
    EXPECT_NEAR(s.m_pSample->m_fMax, 256.001f, 1e-3f);
}

// A run of headers without spaces is read in one pass: 1.28 MB of them took tens of seconds
// when every header rescanned the rest of the run. The bound is CPU time, far above a linear
// read and far below the rescanning one.
TEST(SfzImport, ARunOfHeadersWithoutSpacesIsReadOnce)
{
    SfzFolder dir;
    dir.Wav("a.wav", Mono16(), 0, 0, 0.25f, 64);
    std::string text;
    text.reserve(1300000);
    while (text.size() < 1280000) text += "<group><global><control>";
    text += "<region>sample=a.wav key=60\n";
    const std::string path = dir.Sfz(text);
    CSampler s;
    Messages m;
    const std::clock_t c0 = std::clock();
    ASSERT_TRUE(s.ImportSfz(path.c_str())) << m.All();
    const double seconds = double(std::clock() - c0) / CLOCKS_PER_SEC;
    EXPECT_LT(seconds, 3.0);
    ASSERT_EQ(s.m_nSamples, 1);
    EXPECT_EQ(s.m_pSamples[0]->m_nKeyLow, 60);
}

// Regions that all name one large file would hold it once per region: the import counts the
// records' bytes as it reads them and refuses a total beyond the limit, keeping its list.
TEST(SfzImport, TheImportsTotalSampleMemoryIsBounded)
{
    SfzFolder dir;
    dir.Wav("a.wav", Mono16(), 0, 0, 0.25f, 100000);   // 200 KB as 16-bit values
    std::string text;
    for (int i = 0; i < 8; ++i) text += "<region> sample=a.wav key=" + std::to_string(60 + i) + "\n";
    const std::string path = dir.Sfz(text);
    const size_t old = g_nMaxImportBytes;
    g_nMaxImportBytes = 1 << 20;   // five regions fit, the sixth does not
    {
        CSampler s;
        dir.Before(s);
        Messages m;
        EXPECT_FALSE(s.ImportSfz(path.c_str()));
        dir.ExpectBefore(s);
        EXPECT_EQ(m.All(), "The imported samples would need more than 1 MB of memory\n");
    }
    g_nMaxImportBytes = old;
    CSampler s;
    Messages m;
    ASSERT_TRUE(s.ImportSfz(path.c_str())) << m.All();
    EXPECT_EQ(s.m_nSamples, 8);
}

// Links are followed and held to the tree the path's text may reach: a link to a file or a
// folder outside it is refused with the region's message, whatever its name says; a link that
// stays inside imports.
TEST(SfzImport, LinksOutOfTheInstrumentsFolderAreRefused)
{
    struct Case {
        const char* what;
        const char* sample;
        bool imports;
    };
    const Case cases[] = {
        {"a link to a file two folders up", "out.wav", false},
        {"a linked folder outside", "far/secret.wav", false},
        {"a link in the parent folder pointing further out", "../up.wav", false},
        {"a link inside the folder", "same.wav", true},
        {"a path one folder up to a plain file", "../beside.wav", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir outer;   // the tree outside the instrument's
        SfzFolder dir;
        dir.Wav("a.wav");
        {
            // A real WAV outside the tree, reached by links.
            SfzFolder other;
            other.Wav("secret.wav");
            ASSERT_EQ(std::system(("cp -r '" + other.path() + "' '" + outer.file("far") + "'").c_str()), 0);
        }
        const std::string parent = dir.path() + "/..";
        ASSERT_EQ(symlink(outer.file("far/secret.wav").c_str(), (dir.path() + "/out.wav").c_str()), 0);
        ASSERT_EQ(symlink(outer.file("far").c_str(), (dir.path() + "/far").c_str()), 0);
        ASSERT_EQ(symlink(outer.file("far/secret.wav").c_str(), (parent + "/up.wav").c_str()), 0);
        ASSERT_EQ(symlink("a.wav", (dir.path() + "/same.wav").c_str()), 0);
        ASSERT_EQ(std::system(("cp '" + dir.path() + "/a.wav' '" + parent + "/beside.wav'").c_str()), 0);
        CSampler s;
        dir.Before(s);
        Messages m;
        const bool ok = s.ImportSfz(dir.Sfz(std::string("<region> sample=") + c.sample + "\n").c_str());
        EXPECT_EQ(ok, c.imports) << m.All();
        if (c.imports) {
            EXPECT_EQ(s.m_nSamples, 1);
            EXPECT_STREQ(s.m_pSamples[0]->m_szName, c.sample);
        } else {
            dir.ExpectBefore(s);
            EXPECT_EQ(m.All(), std::string("The sample path leaves the folder of the SFZ file: ") + c.sample + "\n");
        }
    }
}

// "Granular" keeps every imported sample as 32-bit floats.
TEST(SfzImport, GranularImportsFloats)
{
    SfzFolder dir;
    dir.Wav("l.wav", Mono16(), 0, 0, 0.25f);
    dir.Wav("r.wav", Mono16(), 0, 0, -0.5f);
    CGranular g;
    ASSERT_TRUE(g.ImportSfz(dir.Sfz("<region> sample=l.wav pan=-100\n<region> sample=r.wav pan=100\n").c_str()));
    ASSERT_EQ(g.m_nSamples, 1);
    const CSampleInfo* r = g.m_pSamples[0];
    EXPECT_EQ(r->m_nBits, 32u);
    EXPECT_EQ(r->m_nChannels, 2u);
    const float* d = (const float*)r->Data();
    EXPECT_NEAR(d[300], 0.25f, 1e-3f);
    EXPECT_NEAR(d[301], -0.5f, 1e-3f);
    EXPECT_NEAR(g.m_pSample->m_fMax, 0.001f, 1e-4f);
}

// 32-bit integer regions, plain or through an extensible format chunk, import as floats of
// their value x 2^-31 into both players.
TEST(SfzImport, ThirtyTwoBitIntegerRegionsImportAsFloats)
{
    SfzFolder dir;
    WavFixtureSpec plain = Mono16(), extensible = Mono16();
    plain.bits = extensible.bits = 32;
    plain.integer32 = extensible.integer32 = true;
    extensible.extensibleFormat = 1;
    dir.Wav("plain.wav", plain, 0, 0, 0.25f);
    dir.Wav("ext.wav", extensible, 0, 0, -0.5f);
    CSampler s;
    CGranular g;
    for (CSamplePlayer* p : {static_cast<CSamplePlayer*>(&s), static_cast<CSamplePlayer*>(&g)}) {
        Messages m;
        ASSERT_TRUE(p->ImportSfz(dir.Sfz("<region> sample=plain.wav key=60\n<region> sample=ext.wav key=62\n").c_str()))
            << m.All();
        ASSERT_EQ(p->m_nSamples, 2);
        const float levels[2] = {0.25f, -0.5f};
        for (int i = 0; i < 2; ++i) {
            const CSampleInfo* r = p->m_pSamples[i];
            EXPECT_EQ(r->m_nBits, 32u);
            ASSERT_EQ(r->m_nFrames, 4000u);
            EXPECT_EQ(((const float*)r->Data())[1234], levels[i]);
        }
    }
}

// The imported pair plays as a stereo sample: the pan -100 file on the left output.
TEST(SfzImport, APannedPairPlaysLeftAndRight)
{
    SfzFolder dir;
    dir.Wav("l.wav", Mono16(), 0, 0, 0.125f, 44100);
    dir.Wav("r.wav", Mono16(), 0, 0, -0.25f, 44100);
    auto* s = new CSampler;
    ASSERT_TRUE(s->ImportSfz(dir.Sfz("<region> sample=r.wav pan=100\n<region> sample=l.wav pan=-100\n").c_str()));
    testsupport::ModuleHarness h(s, 44100);
    h.Set("Trigger", 0.0f);
    h.Set("Ramp", 0.0f);
    h.Render(4);
    ASSERT_EQ(s->m_pOutput->m_iChannels, 2);
    // Full scale is 2.0 at the output.
    EXPECT_NEAR(h.Left()[700], 0.25f, 2e-3f);
    EXPECT_NEAR(h.Right()[700], -0.5f, 2e-3f);
}
