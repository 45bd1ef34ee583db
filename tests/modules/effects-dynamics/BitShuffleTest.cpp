// "BitShuffle" measured from rendered blocks: the quantiser at both ends of its range, bit
// routing, the process-wide dither, its stored record and voice clones sharing the pattern.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <functional>
#include <vector>

#include "Feed.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "TestSupport.h"
#include "modules/effects-dynamics/BitMangler.h"

using testsupport::MeanOf;
using testsupport::ModuleHarness;
using testsupport::Signal;

namespace {

using Prep = std::function<void(CBitMangler*)>;

std::vector<float> Play(const Prep& setup, const Signal& in, int blocks, std::vector<float>* right = nullptr)
{
    BuildTables();
    CBitMangler* m = new CBitMangler;
    ModuleHarness h(m);
    m->m_iChannels = 2;
    h.SetInput(in);
    if (setup) setup(m);
    h.Render(blocks);
    if (right) *right = h.Right();
    return h.Left();
}

// Bytes of the module's chunk as a patch stores it.
std::vector<unsigned char> Saved(CObj* o)
{
    CStorage s;
    s.WriteObject(o);
    return std::vector<unsigned char>(s.m_pBuffer, s.m_pBuffer + s.m_nPos);
}

void LoadFrom(CObj* o, const std::vector<unsigned char>& bytes)
{
    CStorage s;
    s.SetBuffer(bytes.data(), (unsigned)bytes.size());
    s.ReadObject(o);
}

// A record written by hand: a version, then whatever follows.
struct RawRecord : CObj {
    std::vector<int> words;
    void Save(CStorage* s) override
    {
        for (int w : words) s->WriteInt(&w);
    }
};

constexpr double kStep = 1.0 / 16383.0;

}   // namespace

// The processed signal with "Dither" 0 and "Gain" 1 on DC inputs.
TEST(BitShuffle, Quantiser)
{
    struct Case {
        const char* what;
        float bits, in, gain;
        int swap;   // exchange pattern entries 14 and 15
        double out;
    } cases[] = {
        {"one bit: positive gives +1", 0.0f, 0.3f, 1.0f, 0, 1.0},
        {"one bit: zero gives +1", 0.0f, 0.0f, 1.0f, 0, 1.0},
        {"one bit: negative gives -1", 0.0f, -0.01f, 1.0f, 0, -1.0},
        {"one bit, Gain 2", 0.0f, -0.5f, 2.0f, 0, -2.0},
        {"16 bits: 0.25 rounds up to 4096 steps", 1.0f, 0.25f, 1.0f, 0, 4096 * kStep},
        {"16 bits: -0.25 rounds up to -4096 steps", 1.0f, -0.25f, 1.0f, 0, -4096 * kStep},
        {"16 bits: 1.5 is clamped to 0.99", 1.0f, 1.5f, 1.0f, 0, 16219 * kStep},
        {"16 bits: -1.5 is clamped to -0.99", 1.0f, -1.5f, 1.0f, 0, -16219 * kStep},
        {"9 bits (default): steps of 1/127", 0.5f, 0.3f, 1.0f, 0, 38.0 / 127.0},
        {"bit 14 routed into bit 15 reads negative", 1.0f, 0.0f, 0.5f, 1, (-32768.0 - 16384.0) * kStep * 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> right;
        std::vector<float> left = Play(
            [&](CBitMangler* m) {
                m->m_pBits->SetValue(c.bits);
                m->m_pGain->SetValue(c.gain);
                if (c.swap) {
                    int p[16];
                    for (int j = 0; j < 16; j++) p[j] = j;
                    p[14] = 15;
                    p[15] = 14;
                    m->SetPattern(p);
                }
            },
            Signal::DC(c.in), 2, &right);
        EXPECT_NEAR(MeanOf(left, 0, 512), c.out, 1e-6);
        EXPECT_NEAR(MeanOf(right, 0, 512), c.out, 1e-6);
    }
}

// With the identity pattern at one bit a sine becomes a +-1 square wave; with "Amount" 0 the
// input passes unclamped.
TEST(BitShuffle, SineAtOneBitAndDryPath)
{
    std::vector<float> y = Play([](CBitMangler* m) { m->m_pBits->SetValue(0.0f); }, Signal::Sine(440.0, 0.7f), 4);
    for (float v : y) ASSERT_EQ(std::fabs(v), 1.0f);
    const Signal loud = Signal::Sine(440.0, 1.5f);
    std::vector<float> dry = Play([](CBitMangler* m) { m->m_pAmount->SetValue(0.0f); }, loud, 2);
    std::vector<float> x = testsupport::Generate(loud, 0, dry.size(), 44100.0);
    for (size_t i = 0; i < x.size(); i++) ASSERT_NEAR(dry[i], x[i], 1e-6);
}

// Renders a dithered block in a process of its own (the child role of the test below, taken
// when VELMORA_DITHER_BLOCK names its file) and writes it there.
void WriteDitheredBlock(const char* path)
{
    EXPECT_EQ(CBitMangler::DitherState(), 381296920u);
    std::vector<float> y = Play(
        [](CBitMangler* m) {
            m->m_pBits->SetValue(0.2f);
            m->m_pDither->SetValue(1.0f);
        },
        Signal::Sine(300.0, 0.5f), 4);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(y.data()), std::streamsize(y.size() * sizeof(float)));
}

// The dither generator is one per process and starts at the same state: two fresh processes
// (this test program run again, in the child role) render the same dithered block, and the
// dither changes the sound.
TEST(BitShuffle, DitherRepeatsInAFreshProcess)
{
    if (const char* path = std::getenv("VELMORA_DITHER_BLOCK")) {
        WriteDitheredBlock(path);
        return;
    }
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = 0;
    testsupport::TempDir dir;
    std::vector<std::vector<float>> results;
    for (int k = 0; k < 2; k++) {
        const std::string file = dir.file("block" + std::to_string(k));
        const std::string cmd = "VELMORA_DITHER_BLOCK='" + file + "' '" + std::string(self) +
            "' --gtest_filter=BitShuffle.DitherRepeatsInAFreshProcess > /dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        std::ifstream in(file, std::ios::binary);
        std::vector<float> y(4 * 256);
        in.read(reinterpret_cast<char*>(y.data()), std::streamsize(y.size() * sizeof(float)));
        ASSERT_EQ(in.gcount(), std::streamsize(y.size() * sizeof(float)));
        results.push_back(y);
    }
    EXPECT_EQ(results[0], results[1]);
    std::vector<float> plain = Play([](CBitMangler* m) { m->m_pBits->SetValue(0.2f); }, Signal::Sine(300.0, 0.5f), 4);
    EXPECT_NE(results[0], plain);
}

// The record: version 1, the parameters, 16 pattern entries. Save, load, save is identical; a
// version-0 record changes nothing; entries outside 0..15 contribute no bit.
TEST(BitShuffle, StoredRecord)
{
    BuildTables();
    CBitMangler a;
    int p[16];
    for (int j = 0; j < 16; j++) p[j] = 15 - j;
    a.SetPattern(p);
    a.m_pBits->SetValue(0.75f);
    const std::vector<unsigned char> first = Saved(&a);
    CBitMangler b;
    LoadFrom(&b, first);
    EXPECT_EQ(b.m_pBits->m_fValue, 0.75f);
    for (int j = 0; j < 16; j++) EXPECT_EQ(b.m_iPattern[j], 15 - j);
    EXPECT_EQ(Saved(&b), first);

    // Version 0: nothing changes.
    RawRecord old;
    old.words = {0, 5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    CBitMangler c;
    LoadFrom(&c, Saved(&old));
    EXPECT_EQ(c.m_pBits->m_fValue, 0.5f);
    for (int j = 0; j < 16; j++) EXPECT_EQ(c.m_iPattern[j], j);

    // Entries out of range (a count of 0 parameters, then the pattern).
    RawRecord bad;
    bad.words = {1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, -2147483647 - 1};
    CBitMangler d;
    LoadFrom(&d, Saved(&bad));
    EXPECT_EQ(d.m_iPattern[13], 13);
    EXPECT_EQ(d.m_iPattern[14], CBitMangler::kNoBit);
    EXPECT_EQ(d.m_iPattern[15], CBitMangler::kNoBit);
    // Code 0x7fff through such a pattern keeps bits 0..13 only.
    EXPECT_EQ(CBitMangler::Shuffle(0x7fff, d.m_iWords, 16), 0x3fff);
}

// "Bits" outside 0..1 becomes 0.5 at the next block; a stored "Dither" far out of range still
// renders finite samples.
TEST(BitShuffle, StoredValuesOutOfRange)
{
    BuildTables();
    for (float stored : {-0.5f, 1.5f, 1e30f}) {
        SCOPED_TRACE(stored);
        CBitMangler* m = new CBitMangler;
        ModuleHarness h(m);
        h.SetInput(Signal::Sine(300.0, 0.5f));
        m->m_pBits->m_fValue = stored;
        m->m_pDither->m_fValue = stored;
        h.Render(2);
        EXPECT_EQ(m->m_pBits->m_fValue, 0.5f);
        for (float v : h.Left()) ASSERT_TRUE(std::isfinite(v));
    }
}

// Voice clones render with the master's pattern, also after an edit of the master.
TEST(BitShuffle, VoiceClonesUseTheMastersPattern)
{
    BuildTables();
    CBitMangler* m = new CBitMangler;
    ModuleHarness h(m);
    h.SetInput(Signal::DC(0.0f));
    m->m_pBits->SetValue(1.0f);
    CMachine* clone = m->CreateVoice(m, 0);
    ASSERT_NE(clone, nullptr);
    int p[16];
    for (int j = 0; j < 16; j++) p[j] = j;
    p[14] = 15;
    p[15] = 14;
    m->SetPattern(p);   // after the clone exists
    clone->m_pParams[1]->SetValue(1.0f);
    h.NextBlock();
    CSignalBuffer* out = h.Pull(256, clone);
    ASSERT_NE(out, nullptr);
    EXPECT_NEAR(out->m_pLeft[10], (-32768.0 - 16384.0) * kStep, 1e-6);
    delete clone;
}

// The byte tables a block renders with give the shuffle of every code, for every bit count and
// for patterns with repeated, reversed and missing entries.
TEST(BitShuffle, ShuffleTablesMatchTheWords)
{
    const int patterns[][16] = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
        {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
        {3, 3, 3, -1, 14, 0, 7, 7, 9, 2, -1, 11, 15, 1, 5, 6},
    };
    for (const auto& pattern : patterns) {
        CBitMangler m;
        m.SetPattern(pattern);
        for (int n = 1; n <= 16; n++) {
            m.UpdateShuffleTables(m.m_iWords, n);
            for (int code = 0; code < 32768; code++) {
                const int table = m.m_uLowTable[code & 0xff] | m.m_uHighTable[code >> 8];
                ASSERT_EQ(table, CBitMangler::Shuffle(code, m.m_iWords, n)) << "n " << n << " code " << code;
            }
        }
    }
    // Bit j of a shuffled code is bit pattern[j] of the code.
    EXPECT_EQ(CBitMangler::Shuffle(0x0001, CBitMangler().m_iWords, 16), 1);
    CBitMangler reversed;
    reversed.SetPattern(patterns[1]);
    EXPECT_EQ(CBitMangler::Shuffle(0x0001, reversed.m_iWords, 16), 0x8000);
    EXPECT_EQ(CBitMangler::Shuffle(0x4000, reversed.m_iWords, 16), 0x0002);
    EXPECT_EQ(CBitMangler::Shuffle(0x4000, reversed.m_iWords, 1), 0);
}
