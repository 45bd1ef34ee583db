// The sample list: loading WAV files (good and damaged), the stored list and its checks, the
// key map, the busy word.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "MsgBox.h"
#include "Param.h"
#include "Sf2Fixture.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "TestSupport.h"
#include "WaitFor.h"
#include "WavFixture.h"
#include "modules/samplers/Granular.h"
#include "modules/samplers/Sampler.h"

using testsupport::WavFixture;

namespace {

std::vector<std::string> g_Messages;

int RecordBox(const char*, const char* text, const char**, int)
{
    g_Messages.push_back(text ? text : "");
    return 1000;
}

struct Messages {
    Messages()
    {
        g_Messages.clear();
        MsgBoxSetCallback(&RecordBox);
    }
    ~Messages() { MsgBoxSetCallback(nullptr); }
    std::string Last() const { return g_Messages.empty() ? "" : g_Messages.back(); }
};

std::vector<float> Ramp(size_t values)
{
    std::vector<float> x(values);
    for (size_t i = 0; i < values; ++i) x[i] = (float)((double)(i % 200) / 400.0);
    return x;
}

struct LoadCase {
    const char* what;
    WavFixture wav;
    size_t values;   // samples written (all channels)
    const char* message;   // null: loads
    uint32_t frames;   // expected when it loads
    int loop;   // expected loop flag
};

WavFixture Wav(int channels, int bits)
{
    WavFixture w;
    w.channels = channels;
    w.bits = bits;
    return w;
}

WavFixture Looped(uint32_t start, uint32_t end, int smplBytes = 60)
{
    WavFixture w;
    w.loop = true;
    w.loopStart = start;
    w.loopEnd = end;
    w.smplBytes = smplBytes;
    return w;
}

WavFixture Oversized()
{
    WavFixture w;
    w.dataSizeField = 0x7ffffff0;
    return w;
}

WavFixture NoFormat()
{
    WavFixture w;
    w.omitFormat = true;
    return w;
}

}   // namespace

TEST(SampleList, LoadsGoodFilesAndRefusesBadOnesWithTheirMessage)
{
    const char* kBits = "Sorry, only 16, 24 and 32 bit samples are supported";
    const char* kChannels = "Sorry, only mono or stereo samples are supported";
    const char* kFormat = "Incompatible audio file format";
    const std::vector<LoadCase> cases = {
        {"16-bit mono", Wav(1, 16), 1000, nullptr, 1000, 0},
        {"24-bit stereo", Wav(2, 24), 1000, nullptr, 500, 0},
        {"32-bit float", Wav(1, 32), 300, nullptr, 300, 0},
        {"8-bit", Wav(1, 8), 1000, kBits, 0, 0},
        {"3 channels", Wav(3, 16), 999, kChannels, 0, 0},
        {"no format chunk", NoFormat(), 100, kFormat, 0, 0},
        {"under one frame", Wav(2, 16), 1, kFormat, 0, 0},
        {"empty data", Wav(1, 16), 0, kFormat, 0, 0},
        {"data size beyond the file", Oversized(), 1000, nullptr, 1000, 0},
        {"loop inside", Looped(100, 899), 1000, nullptr, 1000, 1},
        {"loop to the last frame", Looped(0, 999), 1000, nullptr, 1000, 1},
        {"loop ending at frames", Looped(100, 1000), 1000, nullptr, 1000, 0},
        {"loop ending at 0", Looped(0, 0), 1000, nullptr, 1000, 0},
        {"loop end before start", Looped(500, 400), 1000, nullptr, 1000, 0},
        {"loop start 0xFFFFFFF0", Looped(0xFFFFFFF0u, 500), 1000, nullptr, 1000, 0},
        {"40-byte sampler chunk", Looped(10, 20, 40), 1000, nullptr, 1000, 0},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        Messages messages;
        CSampler s;
        CSampleInfo* before = s.m_pSamples[0];
        const std::vector<uint8_t> image = c.wav.Image(Ramp(c.values));
        const bool ok = s.LoadSampleImage(0, image.data(), image.size(), "fixture.wav");
        if (c.message) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(messages.Last(), c.message);
            EXPECT_EQ(s.m_nSamples, 1);
            EXPECT_EQ(s.m_pSamples[0], before);   // nothing already there is lost
            continue;
        }
        ASSERT_TRUE(ok) << messages.Last();
        EXPECT_TRUE(g_Messages.empty());
        const CSampleInfo* r = s.m_pSamples[0];
        EXPECT_EQ(r->m_nFrames, c.frames);
        EXPECT_EQ(r->m_bLoop, c.loop);
        EXPECT_LE(r->m_nLoopStart, r->m_nLoopEnd);
        EXPECT_LT(r->m_nLoopEnd, r->m_nFrames);
        EXPECT_EQ(r->m_nKeyLow, 0);
        EXPECT_EQ(r->m_nKeyHigh, 119);
        EXPECT_EQ(r->m_nRootKey, 36);
        EXPECT_GE(r->m_pData->m_nSize, (size_t)r->m_nFrames * r->FrameBytes());
        EXPECT_STREQ(r->m_szName, "fixture.wav");
    }
}

// Bytes that are no WAV file at all get the format message, whatever they happen to hold.
TEST(SampleList, RandomBytesNamedWavGetTheFormatMessage)
{
    uint32_t seed = 12345;
    for (const size_t size : {size_t(12), size_t(44), size_t(4096)}) {
        std::vector<uint8_t> image(size);
        for (uint8_t& b : image) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
        SCOPED_TRACE(size);
        Messages messages;
        CSampler s;
        CSampleInfo* before = s.m_pSamples[0];
        EXPECT_FALSE(s.LoadSampleImage(0, image.data(), image.size(), "noise.wav"));
        EXPECT_EQ(messages.Last(), "Incompatible audio file format");
        EXPECT_EQ(s.m_pSamples[0], before);
    }
}

TEST(SampleList, TwentyFourBitValuesBecomeFloats)
{
    WavFixture w = Wav(1, 24);
    const std::vector<uint8_t> bytes = {0x00, 0x00, 0x80, 0x00, 0x00, 0x40, 0xff, 0xff, 0x7f};
    const std::vector<uint8_t> image = w.ImageOfBytes(bytes);
    CSampler s;
    ASSERT_TRUE(s.LoadSampleImage(0, image.data(), image.size(), "24.wav"));
    const CSampleInfo* r = s.m_pSamples[0];
    ASSERT_EQ(r->m_nFrames, 3u);
    EXPECT_EQ(r->m_nBits, 24u);
    const float* f = (const float*)r->m_pData->m_pData;
    EXPECT_EQ(f[0], -1.0f);
    EXPECT_EQ(f[1], 0.5f);
    EXPECT_NEAR(f[2], 1.0f, 1.2e-7f);
}

TEST(SampleList, FilesThatCannotBeReadGiveTheReadMessage)
{
    testsupport::TempDir dir;
    const std::string fifo = dir.file("pipe.wav");
    ASSERT_TRUE(testsupport::MakeNode(fifo, 'p'));
    const std::string folder = dir.file("folder.wav");
    ASSERT_TRUE(testsupport::MakeNode(folder, 'd'));
    for (const std::string& path : {fifo, folder, dir.file("missing.wav")}) {
        SCOPED_TRACE(path);
        Messages messages;
        CSampler s;
        EXPECT_FALSE(s.LoadSample(0, path.c_str()));   // returns at once, even for a FIFO
        EXPECT_EQ(messages.Last(), "Unable to read Wavefile");
        EXPECT_EQ(s.m_nSamples, 1);
    }
}

// Counts its entries and leaves, and runs `onEnter` as it is entered.
struct RecordingScope : CSampleInstallScope {
    std::function<void()> onEnter;
    int entered = 0, left = 0;
    void Enter() override
    {
        entered++;
        if (onEnter) onEnter();
    }
    void Leave() override { left++; }
};

// A load or import reads and converts its file before it enters the caller's scope (where the
// editor holds the render off), and changes the list only inside it: the file is removed as the
// scope is entered and still arrives whole; a file that cannot be read never enters it.
TEST(SampleList, ALoadOrImportEntersTheCallersScopeOnlyToChangeTheList)
{
    const struct Case {
        const char* what;
        std::vector<uint8_t> image;
        bool (*load)(CSampler&, const char*, CSampleInstallScope*);
        int entries;   // after it
    } cases[] = {
        {"WAV load", Wav(1, 16).Image(Ramp(100)),
         [](CSampler& s, const char* path, CSampleInstallScope* scope) { return s.LoadSample(1, path, scope); }, 2},
        {"SoundFont import", testsupport::SimpleBank(3, 100).Image(),
         [](CSampler& s, const char* path, CSampleInstallScope* scope) { return s.ImportSoundFont(path, scope); }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempDir dir;
        const std::string path = dir.file("file");
        ASSERT_TRUE(testsupport::WriteBytes(path, c.image));
        Messages messages;
        CSampler s;
        RecordingScope scope;
        int entriesAtEntry = -1;
        scope.onEnter = [&] {
            entriesAtEntry = s.m_nSamples;
            std::remove(path.c_str());
        };
        ASSERT_TRUE(c.load(s, path.c_str(), &scope)) << messages.Last();
        EXPECT_EQ(scope.entered, 1);
        EXPECT_EQ(scope.left, 1);
        EXPECT_EQ(entriesAtEntry, 1) << "the list changed before the scope was entered";
        ASSERT_EQ(s.m_nSamples, c.entries);
        EXPECT_EQ(s.m_pSamples[c.entries - 1]->m_nFrames, 100u);
        // The file is gone now: nothing to read, the scope is not entered.
        EXPECT_FALSE(c.load(s, path.c_str(), &scope));
        EXPECT_EQ(scope.entered, 1);
        EXPECT_EQ(s.m_nSamples, c.entries);
    }
}

TEST(SampleList, LoadsOnlyInsideTheListOrRightAfterIt)
{
    const std::vector<uint8_t> image = Wav(1, 16).Image(Ramp(100));
    CSampler s;
    EXPECT_FALSE(s.LoadSampleImage(2, image.data(), image.size(), "a"));   // would leave a hole
    EXPECT_FALSE(s.LoadSampleImage(-1, image.data(), image.size(), "a"));
    EXPECT_TRUE(s.LoadSampleImage(1, image.data(), image.size(), "a"));
    EXPECT_EQ(s.m_nSamples, 2);
    while (s.m_nSamples < kMaxSamples) ASSERT_TRUE(s.AddSample());
    EXPECT_FALSE(s.AddSample());
    EXPECT_FALSE(s.LoadSampleImage(kMaxSamples, image.data(), image.size(), "a"));
    EXPECT_EQ(s.m_nSamples, kMaxSamples);
    // New empty entries cover notes 1..12 only; the loaded one 0..119.
    EXPECT_EQ(s.m_KeyCount[5], kKeyMapDepth);
    EXPECT_EQ(s.m_KeyMap[5][2], 2);
    EXPECT_EQ(s.m_KeyCount[100], 1);
    EXPECT_EQ(s.m_KeyMap[100][0], 1);
}

TEST(SampleList, KeyMapListsAtMostEightSamplesPerNote)
{
    CSampler s;
    for (int i = 0; i < 9; ++i) {
        if (i) {
            ASSERT_TRUE(s.AddSample());
        }
        s.m_pSamples[i]->m_nKeyLow = (int8_t)(i == 8 ? 59 : 60);
        s.m_pSamples[i]->m_nKeyHigh = 60;
    }
    s.BuildKeyMap();
    EXPECT_EQ(s.m_KeyCount[60], 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(s.m_KeyMap[60][i], i);
    EXPECT_EQ(s.m_KeyCount[59], 1);
    EXPECT_EQ(s.m_KeyMap[59][0], 8);
}

TEST(SampleList, RemoveKeepsOneEntryAndMovesTheSelection)
{
    CSampler s;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(s.AddSample());
    s.m_nSelected = 3;
    CSampleInfo* next = s.m_pSamples[4];
    s.RemoveSample();
    EXPECT_EQ(s.m_nSamples, 4);
    EXPECT_EQ(s.m_nSelected, 2);
    EXPECT_EQ(s.m_pSamples[3], next);
    while (s.m_nSamples > 1) s.RemoveSample();
    s.RemoveSample();
    EXPECT_EQ(s.m_nSamples, 1);
    EXPECT_NE(s.m_pSamples[0], nullptr);
    EXPECT_FLOAT_EQ(s.m_pSample->m_fMax, 1.001f);
}

// ---------------------------------------------------------------------------------------
// Storage.

namespace {

// The module's chunk as Save writes it.
std::vector<uint8_t> SaveChunk(CSampler& s)
{
    CStorage st;
    st.WriteObject(&s);
    return std::vector<uint8_t>(st.m_pBuffer, st.m_pBuffer + st.m_nPos);
}

void LoadChunk(CSampler& s, const std::vector<uint8_t>& chunk)
{
    CStorage st;
    st.SetBuffer(chunk.data(), (unsigned)chunk.size());
    st.ReadObject(&s);
}

uint32_t Rd32(const std::vector<uint8_t>& v, size_t at)
{
    uint32_t x;
    std::memcpy(&x, &v[at], 4);
    return x;
}
void Wr32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    std::memcpy(&v[at], &x, 4);
}

// Offset of the sample count: after the chunk length, the version and the parameters.
size_t CountOffset(const std::vector<uint8_t>& chunk)
{
    size_t at = 8;   // chunk length, version
    const uint32_t params = Rd32(chunk, at);
    at += 4;
    for (uint32_t i = 0; i < params; ++i) at += Rd32(chunk, at);
    return at;
}

}   // namespace

TEST(SampleListStorage, AnEmptySamplerSavesItsOneEntryAndResavesIdentically)
{
    CSampler s;
    const std::vector<uint8_t> chunk = SaveChunk(s);
    EXPECT_EQ(Rd32(chunk, 4), 3u);   // the version alone
    const size_t at = CountOffset(chunk);
    EXPECT_EQ(Rd32(chunk, at), 1u);
    // rate, bits, channels, frames, empty name, loop 0..0, root 36, fine 0, loop flag, keys 1..12, 0..127
    const size_t h = at + 4;
    EXPECT_EQ(Rd32(chunk, h + 0), 0u);
    EXPECT_EQ(Rd32(chunk, h + 12), 0u);
    EXPECT_EQ(chunk[h + 16], 0u);
    EXPECT_EQ(Rd32(chunk, h + 25), 36u);
    EXPECT_EQ(Rd32(chunk, h + 34), 1u);
    EXPECT_EQ(Rd32(chunk, h + 38), 12u);
    EXPECT_EQ(Rd32(chunk, h + 46), 127u);
    EXPECT_EQ(chunk.size(), h + 50 + 4);   // a 50-byte header, then one block of length 0
    EXPECT_EQ(Rd32(chunk, h + 50), 0u);

    CSampler t;
    LoadChunk(t, chunk);
    EXPECT_EQ(SaveChunk(t), chunk);
}

TEST(SampleListStorage, SamplesRoundTripAndStoreExactlyTheirFrames)
{
    WavFixture w = Looped(10, 90);
    w.bits = 24;
    w.channels = 2;
    const std::vector<uint8_t> image = w.Image(Ramp(200));
    CSampler s;
    ASSERT_TRUE(s.LoadSampleImage(0, image.data(), image.size(), "loop.wav"));
    s.m_pSamples[0]->m_nRootKey = 69;
    const std::vector<uint8_t> chunk = SaveChunk(s);
    CSampler t;
    LoadChunk(t, chunk);
    const CSampleInfo* r = t.m_pSamples[0];
    EXPECT_EQ(r->m_nBits, 24u);
    EXPECT_EQ(r->m_nChannels, 2u);
    EXPECT_EQ(r->m_nFrames, 100u);
    EXPECT_EQ(r->m_pData->m_nSize, 100u * 8);
    EXPECT_EQ(r->m_bLoop, 1);
    EXPECT_EQ(r->m_nRootKey, 69);
    EXPECT_EQ(std::memcmp(r->m_pData->m_pData, s.m_pSamples[0]->m_pData->m_pData, 800), 0);
    EXPECT_EQ(SaveChunk(t), chunk);
}

namespace {

struct DamageCase {
    const char* what;
    size_t field;   // offset inside the first header (or past the headers for the block length)
    uint32_t value;
    int count, channels, bits;
    uint32_t frames;
    int loop, keyLow, root;
};

}   // namespace

TEST(SampleListStorage, DamagedRecordsAreBroughtIntoSafeRanges)
{
    const std::vector<uint8_t> image = Looped(10, 90).Image(Ramp(100));
    CSampler s;
    ASSERT_TRUE(s.LoadSampleImage(0, image.data(), image.size(), "x.wav"));
    s.m_pSamples[0]->m_szName[0] = 0;   // a fixed header length
    s.m_pSamples[0]->m_nKeyLow = 3;
    const std::vector<uint8_t> good = SaveChunk(s);
    const size_t h = CountOffset(good) + 4;
    // header fields: rate 0, bits 4, channels 8, frames 12, name 16, loop start 17, end 21,
    // root 25, fine 29, loop 33, key low 34, key high 38, vel low 42, vel high 46; block 50
    const std::vector<DamageCase> cases = {
        {"as saved", 0, 44100, 1, 1, 16, 100, 1, 3, 36},
        {"7 channels", 8, 7, 1, 0, 16, 0, 0, 3, 36},
        {"8 bits", 4, 8, 1, 1, 0, 0, 0, 3, 36},
        {"more frames than data", 12, 5000, 1, 1, 16, 100, 1, 3, 36},
        {"loop start past end", 17, 95, 1, 1, 16, 100, 0, 3, 36},
        {"loop end past frames", 21, 100, 1, 1, 16, 100, 0, 3, 36},
        {"loop start 2^31", 17, 0x80000000u, 1, 1, 16, 100, 0, 3, 36},
        {"root 200", 25, 200, 1, 1, 16, 100, 1, 3, 60},
        {"negative key low", 34, (uint32_t)-5, 1, 1, 16, 100, 1, 0, 36},
        {"key low 300", 34, 300, 1, 1, 16, 100, 1, 44, 36},   // low byte 44
        {"short block", 50, 40, 1, 1, 16, 0, 0, 3, 36},
        {"count 513", (size_t)-4, 513, 1, 0, 0, 0, 0, 1, 36},
        {"count -1", (size_t)-4, (uint32_t)-1, 1, 0, 0, 0, 0, 1, 36},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> chunk = good;
        if (c.field == 50) {
            // A shorter block: the data ends after 20 frames (the chunk is cut to match).
            Wr32(chunk, h + 50, c.value);
            chunk.resize(h + 54 + c.value);
            Wr32(chunk, 0, (uint32_t)chunk.size());
        } else {
            Wr32(chunk, h + c.field, c.value);
        }
        Messages messages;
        CSampler t;
        LoadChunk(t, chunk);
        ASSERT_EQ(t.m_nSamples, c.count);
        const CSampleInfo* r = t.m_pSamples[0];
        ASSERT_NE(r, nullptr);
        EXPECT_EQ((int)r->m_nChannels, c.channels);
        EXPECT_EQ((int)r->m_nBits, c.bits);
        EXPECT_EQ(r->m_nFrames, c.field == 50 ? 20u : c.frames);
        EXPECT_EQ(r->m_bLoop, c.loop);
        EXPECT_LE(r->m_nLoopStart, r->m_nLoopEnd);
        EXPECT_TRUE(r->m_nFrames == 0 || r->m_nLoopEnd < r->m_nFrames);
        EXPECT_EQ(r->m_nKeyLow, c.keyLow);
        EXPECT_EQ(r->m_nRootKey, c.root);
        EXPECT_LE((size_t)r->m_nFrames * r->FrameBytes(), r->m_pData->m_pData ? r->m_pData->m_nSize : 0u);
        EXPECT_GE(t.m_nSelected, 0);
        EXPECT_LT(t.m_nSelected, t.m_nSamples);
        // A record that lost data is named in a message.
        if (c.field == 12 || c.field == 50 || (c.channels == 0 && c.field != (size_t)-4)) {
            EXPECT_NE(messages.Last().find("Sample 1"), std::string::npos);
        }
    }
}

TEST(SampleListStorage, OlderVersionsLoadTheirFields)
{
    CSampler s;
    const std::vector<uint8_t> saved = SaveChunk(s);
    const size_t at = CountOffset(saved);
    // Version 0: parameters, one header of five fields, one block.
    std::vector<uint8_t> v0(saved.begin(), saved.begin() + (long)at);
    Wr32(v0, 4, 0);
    const uint8_t fields[] = {0x44, 0xac, 0, 0, 16, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 1, 'a', 8, 0, 0, 0};
    v0.insert(v0.end(), fields, fields + sizeof fields);
    const uint8_t data[8] = {1, 0, 2, 0, 3, 0, 4, 0};
    v0.insert(v0.end(), data, data + 8);
    Wr32(v0, 0, (uint32_t)v0.size());
    CSampler t;
    t.m_nSelected = 0;
    LoadChunk(t, v0);
    ASSERT_EQ(t.m_nSamples, 1);
    EXPECT_EQ(t.m_pSamples[0]->m_nFrames, 4u);
    EXPECT_EQ(t.m_pSamples[0]->m_nRootKey, 36);
    EXPECT_EQ(t.m_pSamples[0]->m_bLoop, 0);
    EXPECT_STREQ(t.m_pSamples[0]->m_szName, "a");
}

TEST(SampleList, ABusyListRendersSilenceAndIsFreedOnlyAfterTheBlock)
{
    CSampler s;
    s.m_nSampleLock.fetch_add(1);
    CSignalBuffer* out = s.GetData(256);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(out->m_bSilent);
    s.m_nSampleLock.fetch_sub(1);
    // A render under way keeps a taker waiting until it ends.
    EXPECT_TRUE(s.EnterRender());
    std::atomic<bool> taken{false};
    std::thread t([&] {
        s.LockSamples();
        taken = true;
        s.UnlockSamples();
    });
    // The taker raises the word, then waits for the block: once the word is up, it must not
    // have taken the list.
    EXPECT_TRUE(testsupport::WaitFor([&] { return s.m_nSampleLock.load() != 0; })) << "the taker never raised the word";
    testsupport::GraceForAFault();
    EXPECT_FALSE(taken.load());
    EXPECT_FALSE(s.EnterRender());   // the word is up: a new block stays out
    s.LeaveRender();
    t.join();
    EXPECT_TRUE(taken.load());
}

TEST(SampleList, RecordingInputIsBoundedAndSilentWhenNothingArrives)
{
    CSampler s;
    ASSERT_TRUE(s.BeginRecording());
    EXPECT_EQ(s.m_nRecordState, 1);
    EXPECT_STREQ(s.m_pSamples[0]->m_szName, "Sample 1.wav");
    std::vector<float> big(100000, 0.25f);
    float* ch[2] = {big.data(), big.data()};
    s.SetInput(ch, (int)big.size(), 1, 1.0f);   // more frames than the buffer holds
    EXPECT_EQ(s.m_pRecordInput->m_iLength, kRecordInputFrames);
    CSignalBuffer* out = s.GetData(256);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(s.m_nRecordState, 2);
    EXPECT_EQ(s.RecordedFrames(), 256u);
    EXPECT_EQ(s.m_pSamples[0]->m_nFrames, 0u);   // given to the entry when the recording ends
    EXPECT_FLOAT_EQ(out->m_pLeft[10], 0.25f);   // monitored
    // A block without fresh input is silent, not the last block again.
    s.m_lBlock = -5;
    out = s.GetData(256);
    EXPECT_EQ(testsupport::Peak(out->m_pLeft, 256), 0.0);
    s.m_nRecordState = 3;
    EXPECT_TRUE(s.EndRecording());
    EXPECT_EQ(s.m_pSamples[0]->m_pData->m_nSize, 256u * 8);
    EXPECT_EQ(s.m_nRecordState, -1);
}

// 32-bit data follows its format: integer (tag 1) is scaled by 2^-31, float (tag 3) is taken as
// it is, an extensible format chunk by the format its sub-format names; any other format, or
// an extensible chunk naming a GUID of another family, is refused with the loader's message
// and leaves the sample that was there. Both players keep the values as the same floats.
TEST(SampleList, ThirtyTwoBitDataFollowsItsFormat)
{
    const std::vector<float> want = {-1.0f, 0.5f, -0.25f, 0.0f};
    WavFixture integer = Wav(1, 32);
    integer.integer32 = true;
    WavFixture floating = Wav(1, 32);
    WavFixture extInteger = integer, extFloat = floating;
    extInteger.extensibleFormat = 1;
    extFloat.extensibleFormat = 3;
    WavFixture adpcm = integer, extOther = integer, extAdpcm = integer;
    adpcm.formatTag = 2;
    extOther.extensibleFormat = 1;
    extOther.otherTail = true;
    extAdpcm.extensibleFormat = 2;
    const struct {
        const char* what;
        WavFixture wav;
        bool loads;
    } cases[] = {
        {"integer", integer, true},        {"float", floating, true},
        {"extensible integer", extInteger, true}, {"extensible float", extFloat, true},
        {"tag 2", adpcm, false},           {"extensible of another family", extOther, false},
        {"extensible tag 2", extAdpcm, false},
    };
    for (const auto& c : cases) {
        for (bool granular : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (granular ? " (Granular)" : " (Sampler)"));
            Messages messages;
            std::unique_ptr<CSamplePlayer> s(granular ? static_cast<CSamplePlayer*>(new CGranular)
                                                      : static_cast<CSamplePlayer*>(new CSampler));
            CSampleInfo* before = s->m_pSamples[0];
            const std::vector<uint8_t> image = c.wav.Image(want);
            const bool ok = s->LoadSampleImage(0, image.data(), image.size(), "32.wav");
            if (!c.loads) {
                EXPECT_FALSE(ok);
                EXPECT_EQ(messages.Last(), "Incompatible audio file format");
                EXPECT_EQ(s->m_pSamples[0], before);
                continue;
            }
            ASSERT_TRUE(ok) << messages.Last();
            const CSampleInfo* r = s->m_pSamples[0];
            ASSERT_EQ(r->m_nFrames, want.size());
            EXPECT_EQ(r->m_nBits, 32u);
            const float* f = (const float*)r->m_pData->m_pData;
            for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(f[i], want[i]) << i;
        }
    }
    // The integer extremes: the largest value lies one step below full scale.
    WavFixture w = Wav(2, 32);
    w.integer32 = true;
    const std::vector<uint8_t> bytes = {0x00, 0x00, 0x00, 0x80, 0xff, 0xff, 0xff, 0x7f};
    const std::vector<uint8_t> image = w.ImageOfBytes(bytes);
    CSampler s;
    ASSERT_TRUE(s.LoadSampleImage(0, image.data(), image.size(), "extremes.wav"));
    const float* f = (const float*)s.m_pSamples[0]->m_pData->m_pData;
    EXPECT_EQ(f[0], -1.0f);
    EXPECT_EQ(f[1], 1.0f);   // 2^31 - 1 rounds to 1.0 in a float
}

// ---------------------------------------------------------------------------------------
// The walks over a list stop at its count: every entry from the count on is null after each
// list operation, a master frees every record it lets go of, and a clone that takes a shorter
// list over keeps none of the longer one's entries.

namespace {

int g_RecordsDeleted = 0;

// A record that counts its deletion.
class CountedRecord : public CSampleInfo {
public:
    ~CountedRecord() override { ++g_RecordsDeleted; }
};

// The records of an import: n counted ones.
std::vector<CSampleInfo*> CountedRecords(int n)
{
    std::vector<CSampleInfo*> list;
    for (int i = 0; i < n; ++i) list.push_back(new CountedRecord);
    return list;
}

// The entries past the count are null, and a clone lists exactly its master's entries.
void ExpectListedOnly(const CSamplePlayer& m, const CSamplePlayer& clone, const char* after)
{
    ASSERT_GE(m.m_nSamples, 0) << after;
    for (int i = m.m_nSamples; i < kMaxSamples; ++i) ASSERT_EQ(m.m_pSamples[i], nullptr) << after << ": entry " << i;
    ASSERT_EQ(clone.m_nSamples, m.m_nSamples) << after;
    for (int i = 0; i < kMaxSamples; ++i)
        ASSERT_EQ(clone.m_pSamples[i], m.m_pSamples[i]) << after << ": the clone's entry " << i;
}

}   // namespace

TEST(SampleList, EveryEntryFromTheCountOnIsNullInTheMasterAndItsClone)
{
    Messages quiet;
    const std::vector<uint8_t> image = Wav(1, 16).Image(Ramp(100));
    CSampler s;
    s.SetVoiceCount(1);
    ASSERT_NE(s.m_pVoices[0], nullptr);
    const CSampler& clone = *static_cast<CSampler*>(s.m_pVoices[0]);
    using Bytes = std::vector<uint8_t>;
    Bytes longList, shortList;
    // Each step changes the list; a longer list is followed by shorter ones throughout.
    const struct Step {
        const char* what;
        void (*run)(CSampler&, const Bytes&, Bytes&, Bytes&);
    } steps[] = {
        {"three added", [](CSampler& m, const Bytes&, Bytes&, Bytes&) { for (int i = 0; i < 3; ++i) m.AddSample(); }},
        {"a file appended", [](CSampler& m, const Bytes& wav, Bytes& longer, Bytes&) {
             m.LoadSampleImage(m.m_nSamples, wav.data(), wav.size(), "a");
             longer = SaveChunk(m);
         }},
        {"one removed", [](CSampler& m, const Bytes&, Bytes&, Bytes&) { m.m_nSelected = 1; m.RemoveSample(); }},
        {"cleared", [](CSampler& m, const Bytes&, Bytes&, Bytes& one) { m.ClearSamples(); one = SaveChunk(m); }},
        {"the five loaded", [](CSampler& m, const Bytes&, Bytes& longer, Bytes&) { LoadChunk(m, longer); }},
        {"one loaded", [](CSampler& m, const Bytes&, Bytes&, Bytes& one) { LoadChunk(m, one); }},
        {"four imported", [](CSampler& m, const Bytes&, Bytes&, Bytes&) {
             std::vector<CSampleInfo*> list = CountedRecords(4);
             m.InstallImport(list.data(), 4);
         }},
        {"two imported", [](CSampler& m, const Bytes&, Bytes&, Bytes&) {
             std::vector<CSampleInfo*> list = CountedRecords(2);
             m.InstallImport(list.data(), 2);
         }},
        {"the five loaded again", [](CSampler& m, const Bytes&, Bytes& longer, Bytes&) { LoadChunk(m, longer); }},
        {"none imported", [](CSampler& m, const Bytes&, Bytes&, Bytes&) { m.InstallImport(nullptr, 0); }},
    };
    for (const Step& step : steps) {
        step.run(s, image, longList, shortList);
        ExpectListedOnly(s, clone, step.what);
    }
    ASSERT_EQ(longList.empty(), false);
}

TEST(SampleList, AMasterFreesEveryRecordItLetsGoOf)
{
    Messages quiet;
    // Cleared, replaced by a shorter import, and reset for reuse: each frees every record.
    const struct Case {
        const char* what;
        int before, after;   // counted records imported, then what the operation leaves of them
        void (*run)(CSampler&);
    } cases[] = {
        {"cleared", 5, 0, [](CSampler& m) { m.ClearSamples(); }},
        {"a shorter import", 6, 0, [](CSampler& m) {
             std::vector<CSampleInfo*> list = {new CSampleInfo, new CSampleInfo};
             m.InstallImport(list.data(), 2);
         }},
        {"one removed", 4, 3, [](CSampler& m) { m.RemoveSample(); }},
        {"reset for reuse", 7, 0, [](CSampler& m) { m.ResetForReuse(); }},
    };
    for (const Case& c : cases) {
        {
            CSampler s;
            std::vector<CSampleInfo*> list = CountedRecords(c.before);
            s.InstallImport(list.data(), c.before);
            g_RecordsDeleted = 0;
            c.run(s);
            EXPECT_EQ(g_RecordsDeleted, c.before - c.after) << c.what;
        }
        EXPECT_EQ(g_RecordsDeleted, c.before) << c.what << ": the rest go with the module";
    }
}

// "Normalize" and "Reverse" while a block plays the sample: the block reads the values it began
// with to its end, and the edited values take their place only once it has ended.
TEST(SampleList, ValueEditsWaitForThePlayingBlockAndLeaveItsValuesAlone)
{
    const std::vector<float> values = {0.125f, -0.25f, 0.5f, 0.0625f};
    struct EditCase {
        const char* what;
        void (CSamplePlayer::*edit)();
        std::vector<float> after;
    };
    const EditCase cases[] = {
        {"Normalize", &CSamplePlayer::NormalizeSample, {0.25f, -0.5f, 1.0f, 0.125f}},
        {"Reverse", &CSamplePlayer::ReverseSample, {0.0625f, 0.5f, -0.25f, 0.125f}},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> image = Wav(1, 32).Image(values);
        CSampler s;
        ASSERT_TRUE(s.LoadSampleImage(0, image.data(), image.size(), "edit.wav"));
        std::atomic<int> stage{0};
        std::vector<float> first, last;
        std::thread block([&] {
            ASSERT_TRUE(s.EnterRender());
            const float* v = (const float*)s.m_pSamples[0]->m_pData->m_pData;
            first.assign(v, v + values.size());
            stage = 1;
            // The edit has its new values and waits for this block once its word is up.
            EXPECT_TRUE(testsupport::WaitFor([&] { return s.m_nSampleLock.load() != 0; }))
                << "the edit never waited for the block";
            testsupport::GraceForAFault();
            last.assign(v, v + values.size());
            s.LeaveRender();
        });
        while (stage.load() == 0) std::this_thread::yield();
        (s.*c.edit)();
        block.join();
        EXPECT_EQ(first, values);
        EXPECT_EQ(last, values);
        const float* v = (const float*)s.m_pSamples[0]->m_pData->m_pData;
        EXPECT_EQ(std::vector<float>(v, v + values.size()), c.after);
    }
}
