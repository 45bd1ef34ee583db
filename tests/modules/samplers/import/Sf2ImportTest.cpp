// SoundFont 2 banks imported into "Sampler" and "Granular": ranges, loops, roots and names from
// the bank-0 presets, stereo links, the reader's slots and status, damaged banks, and an
// imported sample played at its pitch.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ImportRig.h"
#include "ModuleHarness.h"
#include "Sf2Fixture.h"
#include "modules/samplers/Granular.h"
#include "modules/samplers/SampleImport.h"
#include "modules/samplers/Sampler.h"
#include "modules/samplers/SoundFont.h"

using namespace importrig;
using testsupport::Instrument;
using testsupport::KeyRange;
using testsupport::RootKey;
using testsupport::SampleId;
using testsupport::SampleModes;
using testsupport::Sf2Bank;
using testsupport::Sf2Gen;
using testsupport::SimpleBank;
using testsupport::VelRange;

namespace {

// The write is checked with EXPECT because gtest's ASSERT macros need a function that returns
// void. A failed write still returns the path, so the caller's own load check fails as well.
std::string WriteBank(const testsupport::TempDir& dir, const Sf2Bank& bank, const char* name = "bank.sf2")
{
    const std::string path = dir.file(name);
    EXPECT_TRUE(testsupport::WriteBytes(path, bank.Image()));
    return path;
}

// Three mono samples with no presets yet.
Sf2Bank ThreeSamples()
{
    // SimpleBank supplies the sample points, and its own presets and instruments are dropped so
    // that the ranges a case expects come from the zones that case adds.
    Sf2Bank b = SimpleBank(3, 1000);
    b.presets.clear();
    b.instruments.clear();
    return b;
}

// The image of a one-sample bank of 100 frames after `edit`.
template <class Edit>
std::vector<uint8_t> EditedImage(Edit edit)
{
    // The edit works on the bank description before Image() turns it into bytes, so one lambda can
    // break a single field of an otherwise whole bank.
    Sf2Bank b = SimpleBank(1, 100);
    edit(b);
    return b.Image();
}

// The velocity defaults let a case write {36, 47} for keys 36 to 47 at every velocity. Keys have
// no default, since an untouched record reads 0 to 119 and each case spells that out.
struct Range {
    int keyLow, keyHigh, velLow = 0, velHigh = 127;
};

// The length of ranges is also the number of records the import must produce, so a sample that no
// zone names still needs its entry.
struct BankCase {
    const char* what;
    Sf2Bank bank;
    std::vector<Range> ranges;   // per record
};

}   // namespace

// Each block builds a bank whose zones reach the samples in one particular way, and the loop at
// the end imports it into a fresh sampler and compares record by record. A sample that no walked
// zone reaches must keep the full range, keys 0 to 119 and velocities 0 to 127.
TEST(Sf2Import, PresetsGiveTheSamplesTheirRanges)
{
    std::vector<BankCase> cases;
    {
        Sf2Bank b = ThreeSamples();
        // No zone names sample 1, so it stays at 0 to 119 between its two restricted neighbours.
        // This shows that ranges go by sample index and not by zone order.
        b.instruments = {{"Split", {{KeyRange(36, 47), SampleId(0)}, {KeyRange(48, 60), SampleId(2)}}}};
        b.presets = {{"Piano", 0, 0, {{Instrument(0)}}}};
        cases.push_back({"program 0 maps samples 0 and 2", b, {{36, 47}, {0, 119}, {48, 60}}});
    }
    {
        Sf2Bank b = ThreeSamples();
        b.instruments = {{"Drums", {{KeyRange(36, 47), SampleId(0)}}}};
        // The third value is the bank number. Bank 128 is not walked, so the 36 to 47 zone leaves
        // no trace on sample 0.
        b.presets = {{"Kit", 0, 128, {{Instrument(0)}}}};
        cases.push_back({"only percussion presets", b, {{0, 119}, {0, 119}, {0, 119}}});
    }
    {
        Sf2Bank b = ThreeSamples();
        b.instruments = {{"All", {{KeyRange(0, 127), VelRange(0, 127), SampleId(1)}}}};
        b.presets = {{"All", 0, 0, {{Instrument(0)}}}};
        cases.push_back({"keyRange 0-127 becomes 0-119", b, {{0, 119}, {0, 119}, {0, 119}}});
    }
    {
        Sf2Bank b = ThreeSamples();
        b.instruments = {{"Wide", {{KeyRange(40, 80), VelRange(10, 100), SampleId(0)}}}};
        // The two zones are intersected: keys 40-80 with 0-50 give 40-50, and velocities 10-100
        // with 50-127 give 50-100.
        b.presets = {{"Split", 0, 0, {{KeyRange(0, 50), VelRange(50, 127), Instrument(0)}}}};
        cases.push_back({"a preset zone's range limits its instrument's", b, {{40, 50, 50, 100}, {0, 119}, {0, 119}}});
    }
    {
        Sf2Bank b = ThreeSamples();
        // The first zone names a sample, so it is not a global zone and its 10-20 must not leak
        // into the second one, which falls back to 0-119.
        b.instruments = {{"Two", {{KeyRange(10, 20), SampleId(0)}, {SampleId(1)}}}};
        b.presets = {{"Two", 0, 0, {{Instrument(0)}}}};
        cases.push_back({"a zone without a range does not inherit one", b, {{10, 20}, {0, 119}, {0, 119}}});
    }
    {
        Sf2Bank b = ThreeSamples();
        // The first zone has no sampleID, which makes it the global zone. Sample 0 replaces its
        // 30-90 with 30-40, sample 1 has no range of its own and keeps 30-90, and sample 2 is not
        // reached.
        b.instruments = {{"Global", {{KeyRange(30, 90)}, {KeyRange(30, 40), SampleId(0)}, {SampleId(1)}}}};
        b.presets = {{"Global", 0, 0, {{Instrument(0)}}}};
        cases.push_back({"the global zone's range is every zone's start", b, {{30, 40}, {30, 90}, {0, 119}}});
    }
    {
        Sf2Bank b = ThreeSamples();
        b.instruments = {{"A", {{KeyRange(10, 20), SampleId(0)}}}, {"B", {{KeyRange(70, 80), SampleId(2)}}}};
        // Programs 1 to 4 do not exist. A walk that stopped at the first missing program would
        // leave sample 2 at 0-119 instead of 70-80.
        b.presets = {{"Zero", 0, 0, {{Instrument(0)}}}, {"Five", 5, 0, {{Instrument(1)}}}};
        cases.push_back({"programs after a gap are walked", b, {{10, 20}, {0, 119}, {70, 80}}});
    }
    {
        Sf2Bank b = ThreeSamples();
        // Read as signed bytes, 200 would be -56 and 255 would be -1. Read as unsigned, 200 is
        // limited to key 119 and 255 to velocity 127.
        b.instruments = {{"High", {{KeyRange(100, 200), VelRange(0, 255), SampleId(0)}}}};
        b.presets = {{"High", 0, 0, {{Instrument(0)}}}};
        cases.push_back({"range bytes are unsigned", b, {{100, 119, 0, 127}, {0, 119}, {0, 119}}});
    }
    {
        Sf2Bank b = ThreeSamples();
        b.instruments = {{"A", {{KeyRange(10, 20), SampleId(0)}}}, {"B", {{KeyRange(30, 40), SampleId(0)}}}};
        // Both presets reach sample 0. The later one replaces the range and does not widen it, so
        // the result is 30-40 and not 10-40.
        b.presets = {{"A", 0, 0, {{Instrument(0)}}}, {"B", 1, 0, {{Instrument(1)}}}};
        cases.push_back({"the last preset walked decides", b, {{30, 40}, {0, 119}, {0, 119}}});
    }
    for (const BankCase& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        CSampler s;
        // The recorder starts empty for each case, so the count below covers this import alone.
        Messages m;
        ASSERT_TRUE(s.ImportSoundFont(WriteBank(dir, c.bank).c_str())) << m.All();
        EXPECT_EQ(m.Count(), 0u) << m.All();
        // This has to stop the test on a mismatch, because the loop below indexes the list by the
        // expected count.
        ASSERT_EQ(s.m_nSamples, (int)c.ranges.size());
        for (size_t i = 0; i < c.ranges.size(); ++i) {
            const CSampleInfo* r = s.m_pSamples[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(r->m_nKeyLow, c.ranges[i].keyLow);
            EXPECT_EQ(r->m_nKeyHigh, c.ranges[i].keyHigh);
            EXPECT_EQ(r->m_nVelLow, c.ranges[i].velLow);
            EXPECT_EQ(r->m_nVelHigh, c.ranges[i].velHigh);
            EXPECT_EQ(r->m_nFrames, 1000u);   // end - start
            EXPECT_EQ(r->m_nChannels, 1u);
            EXPECT_EQ(r->m_nBits, 16u);
        }
    }
}

// Loops, roots, names and the sample points of one record.
TEST(Sf2Import, LoopsRootsAndNames)
{
    // The header loop is counted from the sample's first point, and SimpleBank's sample here has
    // 1000 of them. The fields from loop onward are the values expected in the imported record.
    struct Case {
        const char* what;
        uint32_t loopStart, loopEnd;   // header loop, relative
        uint8_t pitch;
        std::vector<Sf2Gen> zone;   // before the sampleID
        int loop;
        uint32_t wantStart, wantEnd;
        int root;
    };
    // Generator 2 moves the loop start and generator 3 the loop end, both as signed 16-bit
    // amounts: 40 + 10 = 50, and 900 - 10 = 890. With an offset of 200 the end would be 1100, past
    // the 1000 points, so the loop is switched off and its points become the whole sample, 0 to
    // 999. In the row with a loop 20 points in, the loop is off but its points are still stored.
    const Case cases[] = {
        {"a loop 40 points in", 40, 900, 69, {}, 1, 40, 900, 69},
        {"a loop 20 points in is no loop", 20, 900, 69, {}, 0, 20, 900, 69},
        {"a walked zone loops it", 20, 900, 69, {SampleModes(1)}, 1, 20, 900, 69},
        {"sampleModes 3 loops too", 20, 900, 69, {SampleModes(3)}, 1, 20, 900, 69},
        {"loop offsets move the loop", 40, 900, 69, {SampleModes(1), {2, 10}, {3, (uint16_t)-10}}, 1, 50, 890, 69},
        {"a loop offset out of the sample: no loop", 40, 900, 69, {SampleModes(1), {3, 200}}, 0, 0, 999, 69},
        {"pitch 255 is root 60", 40, 900, 255, {}, 1, 40, 900, 60},
        {"overridingRootKey", 40, 900, 255, {RootKey(72)}, 1, 40, 900, 72},
        {"overridingRootKey 200 changes nothing", 40, 900, 64, {RootKey(200)}, 1, 40, 900, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sf2Bank b = SimpleBank(1, 1000);
        b.samples[0].name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";   // 26 characters: 20 are kept
        b.samples[0].loopStart = c.loopStart;
        b.samples[0].loopEnd = c.loopEnd;
        b.samples[0].pitch = c.pitch;
        // A negative correction shows that the byte is read as signed; unsigned it would come out
        // as 249.
        b.samples[0].correction = -7;
        testsupport::Sf2Zone zone = c.zone;
        // The format ends an instrument zone with its sampleID and ignores generators after it, so
        // the case's generators have to come first.
        zone.push_back(SampleId(0));
        b.instruments[0].zones = {zone};
        // Two presets walk the same zone: offsets apply to the loop as loaded, once.
        b.presets.push_back({"Again", 1, 0, {{Instrument(0)}}});
        testsupport::TempDir dir;
        CSampler s;
        ASSERT_TRUE(s.ImportSoundFont(WriteBank(dir, b).c_str()));
        const CSampleInfo* r = s.m_pSamples[0];
        EXPECT_EQ(r->m_bLoop, c.loop);
        // If the second preset added the offsets again, the row with offsets 10 and -10 would end
        // at 60 and 880 instead of 50 and 890.
        EXPECT_EQ(r->m_nLoopStart, c.wantStart);
        EXPECT_EQ(r->m_nLoopEnd, c.wantEnd);
        EXPECT_EQ(r->m_nRootKey, c.root);
        EXPECT_EQ(r->m_nFineTune, -7);
        EXPECT_STREQ(r->m_szName, "ABCDEFGHIJKLMNOPQRST");
        EXPECT_EQ(r->m_nSampleRate, 44100u);
        const int16_t* d = (const int16_t*)r->Data();
        // The first and last points are included so that a copy shifted by one point, or one that
        // ends early, is noticed.
        for (int k : {0, 1, 500, 999}) EXPECT_EQ(d[k], b.samples[0].points[(size_t)k]) << k;
    }
}

// Linked samples of equal length become one stereo record at the lower index (its points
// first); later records move up.
TEST(Sf2Import, LinkedPairsBecomeStereo)
{
    Sf2Bank b = SimpleBank(8, 500);
    // Each half of the pair gets its own constant level, so the interleaved data shows which
    // sample went to which channel.
    for (int16_t& p : b.samples[4].points) p = 1000;
    for (int16_t& p : b.samples[5].points) p = -2000;
    b.samples[4].link = 5;
    b.samples[5].link = 4;
    // Type 4 is a left sample and type 2 a right one in the SoundFont format. Here the left one
    // also has the lower index, so both orders agree.
    b.samples[4].type = 4;
    b.samples[5].type = 2;
    b.samples[6].link = 7;   // unequal lengths stay apart
    b.samples[7].points.resize(400);
    testsupport::TempDir dir;
    CSampler s;
    ASSERT_TRUE(s.ImportSoundFont(WriteBank(dir, b).c_str()));
    // Eight samples with one pair merged leave seven records.
    ASSERT_EQ(s.m_nSamples, 7);
    const CSampleInfo* r = s.m_pSamples[4];
    EXPECT_EQ(r->m_nChannels, 2u);
    EXPECT_EQ(r->m_nFrames, 500u);
    EXPECT_STREQ(r->m_szName, "Sample 4");
    const int16_t* d = (const int16_t*)r->Data();
    EXPECT_EQ(d[0], 1000);
    EXPECT_EQ(d[1], -2000);
    // Two channels are interleaved, so the last of the 500 frames, number 499, sits at positions
    // 998 and 999.
    EXPECT_EQ(d[998], 1000);
    EXPECT_EQ(d[999], -2000);
    // The merge removed entry 5, so samples 6 and 7 are now found at 5 and 6, still mono.
    EXPECT_STREQ(s.m_pSamples[5]->m_szName, "Sample 6");
    EXPECT_EQ(s.m_pSamples[5]->m_nChannels, 1u);
    EXPECT_STREQ(s.m_pSamples[6]->m_szName, "Sample 7");
    EXPECT_EQ(s.m_pSamples[6]->m_nFrames, 400u);
}

// The reader's slots and status word, its bank name and preset search.
TEST(Sf2Reader, SlotsStatusNameAndPresetSearch)
{
    testsupport::TempDir dir;
    Sf2Bank good = SimpleBank(2, 100);
    const std::string path = WriteBank(dir, good);
    int slots[3];
    // Loading the same file again takes a new slot each time. Three loads fill all the slots,
    // which is what makes the fourth one below fail with status 4.
    for (int& slot : slots) slot = LoadSoundFont(path.c_str());
    EXPECT_EQ(slots[0], 0);
    EXPECT_EQ(slots[1], 1);
    EXPECT_EQ(slots[2], 2);
    EXPECT_EQ(LoadSoundFont(path.c_str()), -1);
    EXPECT_EQ(GetSoundFontStatus(), 4);
    EXPECT_STREQ(GetSoundFontBank(0)->m_szName, "Test Bank");
    // All slots must be empty again before the table below, which expects every successful load to
    // land in slot 0.
    for (int slot : slots) EXPECT_EQ(UnloadSoundFont(slot), 0);
    EXPECT_EQ(UnloadSoundFont(3), -1);
    EXPECT_EQ(GetSoundFontStatus(), 2);

    const struct {
        const char* what;
        std::vector<uint8_t> image;
        int status;   // 0: loads
    } cases[] = {
        {"a WAV file", importrig::Mono16().Image(std::vector<float>(100, 0.1f)), 1},
        {"version 1", EditedImage([](Sf2Bank& b) { b.major = 1; }), 1},
        {"loop end beyond the end", EditedImage([](Sf2Bank& b) { b.samples[0].loopEnd = 101; }), 7},
        {"end beyond the sample data", EditedImage([](Sf2Bank& b) { b.samples[0].rawEnd = 1000; }), 7},
        {"a ROM sample beyond the data", EditedImage([](Sf2Bank& b) {
             // With the irom chunk present a ROM sample is accepted, and its end at 1000000 is not
             // held against the 100 points in the file. Type 0x8001 is the ROM flag 0x8000 with
             // the mono type 1.
             b.irom = true;
             b.samples[0].type = 0x8001;
             b.samples[0].rawEnd = 1000000;
             b.samples[0].rawLoopEnd = 0;
         }),
         0},
        {"ROM samples without irom", EditedImage([](Sf2Bank& b) { b.samples[0].type = 0x8001; }), 1},
        {"no name", EditedImage([](Sf2Bank& b) { b.withName = false; }), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string p = dir.file("case.sf2");
        ASSERT_TRUE(testsupport::WriteBytes(p, c.image));
        const int slot = LoadSoundFont(p.c_str());
        if (c.status) {
            EXPECT_EQ(slot, -1);
            EXPECT_EQ(GetSoundFontStatus(), c.status);
            continue;
        }
        // Slot 0 is only free here if the failed loads before this case gave up their slot.
        ASSERT_EQ(slot, 0);
        if (std::string(c.what) == "no name") {
            EXPECT_STREQ(GetSoundFontBank(slot)->m_szName, "SoundFont Bank");
        }
        // Without this the next bank that loads would get slot 1 and fail the check above.
        UnloadSoundFont(slot);
    }

    // Programs 0, 1 and 5 of bank 0: 5 is found, 2 is not.
    Sf2Bank b = SimpleBank(3, 100);
    b.presets[2].program = 5;
    const std::string p = WriteBank(dir, b, "presets.sf2");
    const int slot = LoadSoundFont(p.c_str());
    ASSERT_EQ(slot, 0);
    KPresetWalker walker;
    walker.SetBank(GetSoundFontBank(slot));
    int index = -1;
    EXPECT_EQ(FindPreset(&walker, 0, 5, &index), 0);
    // The index is the preset's position in the bank's list, 2, and not its program number, 5.
    EXPECT_EQ(index, 2);
    EXPECT_EQ(FindPreset(&walker, 0, 2, &index), 14);
    // A walker that was never given a bank returns 10, which tells it apart from the 14 for a
    // preset that is not there.
    KPresetWalker none;
    EXPECT_EQ(FindPreset(&none, 0, 0, &index), 10);
    UnloadSoundFont(slot);
}

// Damaged banks import what is sound or fail with the one message, and a failure keeps the
// list as it was.
TEST(Sf2Import, DamagedBanksImportOrFailCleanly)
{
    // An empty message means that no message box may appear at all. Otherwise the text only has to
    // occur somewhere in what was shown, whether the import succeeds or not.
    struct Case {
        const char* what;
        Sf2Bank bank;
        int samples;   // -1: refused
        const char* message;   // also for an import that succeeds
    };
    std::vector<Case> cases;
    auto bank = [](int n) { return SimpleBank(n, 200); };
    {
        Sf2Bank b = bank(2);
        b.inamSizeField = 0xFFFFFFFF;
        cases.push_back({"INFO text size 0xFFFFFFFF", b, -1, "Unable to read Soundfont file"});
    }
    {
        Sf2Bank b = bank(2);
        b.inamSizeField = 0x10000;
        b.cutAt = -1;
        cases.push_back({"INFO text size beyond the list", b, -1, "Unable to read Soundfont file"});
    }
    {
        Sf2Bank b = bank(2);
        // The index is read as a signed 16-bit number, so 0xFFFF is -1. This is refused, unlike
        // the index of the terminal record further down, which is tolerated.
        b.presets[1].zones[0][0] = Instrument(0xFFFF);
        cases.push_back({"a negative instrument", b, -1, "Unable to read Soundfont file"});
    }
    {
        Sf2Bank b = bank(2);
        b.instruments[1].zones[0][0] = SampleId(0xFFFF);
        cases.push_back({"a negative sample", b, -1, "Unable to read Soundfont file"});
    }
    {
        Sf2Bank b = bank(2);
        b.instruments[1].zones[0][0] = SampleId(2);   // the terminal record
        cases.push_back({"the terminal sample", b, 2, ""});
    }
    {
        Sf2Bank b = bank(2);
        b.presets[1].zones[0][0] = Instrument(2);   // the terminal record
        cases.push_back({"the terminal instrument", b, 2, ""});
    }
    {
        Sf2Bank b = bank(2);
        // A record's bags run from its own index up to the index in the next record, so the
        // terminal record sets where the last preset ends. The three cases after this one use the
        // same rule for preset generators, instrument bags and instrument generators.
        b.terminalPresetBag = 0xFFFF;
        cases.push_back({"the last preset's bags run off the list", b, -1, "Unable to read Soundfont file"});
    }
    {
        Sf2Bank b = bank(2);
        b.terminalPresetGen = 0xFFFF;
        cases.push_back({"the last bag's generators run off the list", b, -1, "Unable to read Soundfont file"});
    }
    {
        Sf2Bank b = bank(2);
        b.terminalInstBag = 0xFFF0;
        cases.push_back({"the last instrument's bags run off the list", b, -1, "Unable to read Soundfont file"});
    }
    {
        Sf2Bank b = bank(2);
        // An end of 0 lies before the last bag's own start, so the span would have a negative
        // length.
        b.terminalInstGen = 0;
        cases.push_back({"the last bag's generators go back", b, -1, "Unable to read Soundfont file"});
    }
    {
        Sf2Bank b = bank(3);
        b.irom = true;
        // Sample 1 has its points in ROM and gets no record, so three headers give two records.
        // Its huge positions must not be checked against the file's sample data.
        b.samples[1].type = 0x8001;
        b.samples[1].rawStart = 0x10000000;
        b.samples[1].rawEnd = 0xFFFFFFFF;
        b.samples[1].rawLoopStart = 0x10000000;
        b.samples[1].rawLoopEnd = 0x10000000;
        cases.push_back({"a ROM sample is skipped", b, 2, ""});
    }
    {
        Sf2Bank b = bank(3);
        b.cutAt = 600;   // inside the sample data, before the lists
        cases.push_back({"a bank cut in its sample data", b, -1, "Unable to read Soundfont file"});
    }
    {
        Sf2Bank b = bank(3);
        // With the lists ahead of the sample data, cutting the tail leaves every header readable
        // and only points missing. The refusal then has to come from reading the points.
        b.pdtaFirst = true;
        b.cutAt = (int64_t)b.Image().size() - 300;   // the lists are whole, the last sample is not
        cases.push_back({"sample points cut short", b, -1, "Unable to read Soundfont file"});
    }
    {
        Sf2Bank b = bank(3);
        // The length is measured before the size field is changed, so the file keeps its real size
        // while the chunk claims 1000000 bytes.
        const size_t whole = b.Image().size();
        b.smplSizeField = 1000000;
        b.cutAt = (int64_t)whole;
        cases.push_back({"a sample data size beyond the file", b, -1, "Unable to read Soundfont file"});
    }
    {
        Sf2Bank b = bank(1);
        // The RIFF and LIST headers take 12 bytes each, so byte 30 falls inside the 8-byte header
        // of the list's first chunk, at 24 to 31.
        b.cutAt = 30;
        cases.push_back({"a bank cut in its INFO list", b, -1, "Unable to read Soundfont file"});
    }
    {
        Sf2Bank b = SimpleBank(600, 8);
        cases.push_back({"600 samples", b, 512, "only the first 512"});
    }
    {
        Sf2Bank b;
        b.instruments = {{"Empty", {}}};
        b.presets = {{"Empty", 0, 0, {{Instrument(0)}}}};
        cases.push_back({"no samples: one empty entry", b, 1, ""});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        const std::string path = WriteBank(dir, c.bank);
        for (int granular = 0; granular < 2; ++granular) {
            CSampler sampler;
            CGranular grains;
            // Both branches are cast to a base reference so that the conditional has one type and
            // names the module itself, not a copy.
            CSamplePlayer& s = granular ? (CSamplePlayer&)grains : (CSamplePlayer&)sampler;
            // The old entry is loaded before the recorder exists, so a message counted below can
            // only come from the import.
            SfzFolder::Before(s);
            Messages m;
            const bool ok = s.ImportSoundFont(path.c_str());
            EXPECT_EQ(ok, c.samples >= 0) << m.All();
            if (*c.message) {
                EXPECT_NE(m.All().find(c.message), std::string::npos) << m.All();
            } else {
                EXPECT_EQ(m.Count(), 0u) << m.All();
            }
            if (!ok) {
                SfzFolder::ExpectBefore(s);
                continue;
            }
            ASSERT_EQ(s.m_nSamples, c.samples);
            EXPECT_EQ(s.m_nSelected, 0);
            for (int i = 0; i < s.m_nSamples; ++i) {
                const CSampleInfo* r = s.m_pSamples[i];
                ASSERT_NE(r, nullptr);
                // The empty entry of a bank without samples has no frames, so its bit depth is not
                // checked. Otherwise "Sampler" holds 16-bit points and "Granular" 32-bit floats.
                if (r->m_nFrames) {
                    EXPECT_EQ(r->m_nBits, granular ? 32u : 16u);
                }
                // The frames a record claims must fit in its buffer, or playback would read past
                // the end. The cast makes the product a size_t before it can overflow 32 bits.
                EXPECT_LE((size_t)r->m_nFrames * r->FrameBytes(), r->m_pData->m_nSize);
                // The loop end is the index of a frame, so its highest value is one below the
                // frame count. The zero case is separate because 0 - 1 would wrap round in
                // unsigned arithmetic.
                EXPECT_LE(r->m_nLoopEnd, r->m_nFrames ? r->m_nFrames - 1 : 0);
            }
        }
    }
}

// An imported bank's sample sounds at the pitch its root key gives; in "Granular" too the data
// stays the sample's.
TEST(Sf2Import, ASampleSoundsAtItsRootKeysPitch)
{
    Sf2Bank b = SimpleBank(1, 44100);   // 440 Hz
    // Key 69 is the A at 440 Hz, which matches the tone in the sample, so the pitch heard should
    // equal the pitch requested.
    b.samples[0].pitch = 69;
    testsupport::TempDir dir;
    const std::string path = WriteBank(dir, b);
    auto* s = new CSampler;
    ASSERT_TRUE(s->ImportSoundFont(path.c_str()));
    testsupport::ModuleHarness h(s, 44100);
    h.SetPitchHz(880.0f);
    // Key 81 is 12 semitones above the root, so the sample plays at double speed and 440 Hz
    // becomes 880 Hz. The 0.4 seconds rendered use up 0.8 seconds of the one-second sample, so it
    // does not run out.
    h.NoteOn(0, 81, 127);
    h.RenderUntil((long)(0.4 * 44100));
    // The window runs from 0.05 to 0.4 seconds, which keeps the start of the note out of the
    // measurement.
    const std::vector<float> x(h.Left().begin() + 2205, h.Left().begin() + 17640);
    EXPECT_NEAR(testsupport::DominantFrequency(x.data(), x.size(), 44100.0), 880.0, 1.0);
    // The tone peaks at 12000 of 32768 and comes out at twice that level, about 0.73.
    EXPECT_NEAR(testsupport::Peak(x), 2.0 * 12000.0 / 32768.0, 0.02);

    CGranular g;
    ASSERT_TRUE(g.ImportSoundFont(path.c_str()));
    const float* d = (const float*)g.m_pSamples[0]->Data();
    // Converting to float only divides by 32768, and pitch and level stay as they were in the
    // file.
    EXPECT_FLOAT_EQ(d[10], b.samples[0].points[10] / 32768.0f);
}

// Headers that all point at the same points would read them once per header: the import adds
// up what its records would hold before reading any of them and refuses a total beyond the
// limit with a message, keeping the list it had.
TEST(Sf2Import, HeadersSharingPointsAreBoundedByTheImportLimit)
{
    Sf2Bank b = SimpleBank(1, 20000);
    for (int i = 0; i < 100; ++i) {
        testsupport::Sf2Sample s;
        s.name = "Shared" + std::to_string(i);
        // The raw fields place each extra header on the 20000 points of the first sample, so the
        // file hardly grows while the memory needed rises by 40000 bytes per header.
        s.rawStart = 0;
        s.rawEnd = 20000;
        s.rawLoopStart = 0;
        s.rawLoopEnd = 0;
        b.samples.push_back(s);
    }
    testsupport::TempDir dir;
    const std::string path = WriteBank(dir, b);
    // The limit is a global that other tests share, so the destructor puts the old value back even
    // when a failed assertion leaves the block early.
    struct Limit {
        explicit Limit(size_t n) : old(g_nMaxImportBytes) { g_nMaxImportBytes = n; }
        ~Limit() { g_nMaxImportBytes = old; }
        size_t old;
    };
    {
        // 101 records of 40000 bytes: 4 MB (8 MB as floats) against a limit of 1 MB.
        Limit limit(1 << 20);
        for (bool granular : {false, true}) {
            std::unique_ptr<CSamplePlayer> p(granular ? (CSamplePlayer*)new CGranular : new CSampler);
            SfzFolder::Before(*p);
            Messages m;
            EXPECT_FALSE(p->ImportSoundFont(path.c_str()));
            SfzFolder::ExpectBefore(*p);
            // All() adds a line break after each message, so comparing the whole text also proves
            // that exactly one message was shown.
            EXPECT_EQ(m.All(), "The imported samples would need more than 1 MB of memory\n");
        }
    }
    CSampler s;
    Messages m;
    // With the old limit restored the same file loads all 101 records, the first sample plus the
    // 100 shared headers, so the refusal above came from the limit and not from the overlapping
    // headers.
    ASSERT_TRUE(s.ImportSoundFont(path.c_str())) << m.All();
    EXPECT_EQ(s.m_nSamples, 101);
}
