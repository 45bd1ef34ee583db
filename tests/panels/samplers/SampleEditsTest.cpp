// The sample control's menu commands in the sample panels: the range edits measured on the
// edited sample (fades are ramps, the crossfade's seams are continuous, cut and crop lengths,
// loop points and play positions held inside the shorter sample, 16-bit products truncated
// toward zero), the WAV writer's files read back byte for byte, "Rename..." through a recorded
// text dialog, "Save Sample..." through a recorded save dialog, and the guishot run that a
// person would make.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "KWavFile.h"
#include "MsgBox.h"
#include "PanelRig.h"
#include "PanelShot.h"
#include "SampleInfo.h"
#include "TestSupport.h"
#include "WavFixture.h"
#include "gui/KGUI.h"
#include "gui/PopupControls.h"
#include "gui/editors/EditorDisplays.h"
#include "gui/editors/SampleControl.h"
#include "modules/samplers/Granular.h"
#include "modules/samplers/Sampler.h"
#include "panels/samplers/SamplerPanels.h"

using testsupport::HaveBuiltSkin;
using testsupport::Line;
using testsupport::PanelRig;
using testsupport::Shoot;
using testsupport::WavFixture;

namespace {

std::vector<std::string> g_messages;

int RecordMessage(const char*, const char* text, const char**, int)
{
    g_messages.push_back(text ? text : "");
    return 1000;
}

const testsupport::TempDir& Files()
{
    static testsupport::TempDir dir;
    return dir;
}

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A 16-bit WAV file of the interleaved values.
std::string Write16(const std::string& name, int channels, const std::vector<int16_t>& values)
{
    WavFixture w;
    w.bits = 16;
    w.channels = channels;
    std::vector<uint8_t> bytes(values.size() * 2);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    const std::string path = Files().file(name);
    EXPECT_TRUE(testsupport::WriteBytes(path, w.ImageOfBytes(bytes)));
    return path;
}

// A float WAV file (32 bits) of the interleaved values.
std::string WriteFloat(const std::string& name, int channels, const std::vector<float>& values, int bits = 32)
{
    WavFixture w;
    w.bits = bits;
    w.channels = channels;
    const std::string path = Files().file(name);
    EXPECT_TRUE(testsupport::WriteBytes(path, w.Image(values)));
    return path;
}

// Mono 16-bit frames whose value is the frame number.
std::vector<int16_t> Ramp16(int frames)
{
    std::vector<int16_t> v;
    for (int i = 0; i < frames; ++i) v.push_back(int16_t(i));
    return v;
}

struct EditRig : PanelRig {
    CSamplePanel* panel = nullptr;
    CSamplePlayer* player = nullptr;

    bool Open(const char* type)
    {
        if (!testsupport::PanelRigSkin()) return false;
        MsgBoxSetCallback(&RecordMessage);
        g_messages.clear();
        if (!PanelRig::Open("Generator", type)) return false;
        box->m_bEditorFlag2 = 1;
        Rebuild();
        panel = dynamic_cast<CSamplePanel*>(Panel());
        player = dynamic_cast<CSamplePlayer*>(Module());
        return panel && player && panel->m_pSampleDisplay && panel->m_pSampleDisplay->m_pSample;
    }
    CSampleControl* View() const { return panel->m_pSampleDisplay->m_pSample; }
    CSampleInfo* Entry() const { return panel->SelectedSample(); }
    void Load(const std::string& path) { ASSERT_TRUE(panel->LoadSampleFile(path.c_str())) << path; }
    // The menu command over the selection a .. b, as the control sends it.
    void Edit(int command, int a, int b)
    {
        View()->m_iSelStart = a;
        View()->m_iSelEnd = b;
        panel->OnCallback(command, 0);
    }
    template <typename T>
    std::vector<T> Values() const
    {
        const CSampleInfo* e = Entry();
        const T* d = static_cast<const T*>(e->Data());
        return std::vector<T>(d, d + size_t(e->m_nFrames) * e->m_nChannels);
    }
};

// Little-endian bytes of a hex listing ("52 49 46 46 ..."; spaces and line breaks ignored).
std::vector<uint8_t> Hex(const std::string& text)
{
    std::vector<uint8_t> out;
    std::string digits;
    for (char ch : text)
        if (std::isxdigit(static_cast<unsigned char>(ch))) digits += ch;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

}   // namespace

// "Fade In" and "Fade Out" over 4 frames of a stereo 16-bit sample: x 0, 0.25, 0.5, 0.75 and
// x 1, 0.75, 0.5, 0.25, both channels alike, negative products truncated toward zero; the
// frames after the range stay; the selection is cleared and the lock released.
TEST(SampleEdits, FadesOfAStereoSixteenBitSample)
{
    EditRig rig;
    if (!rig.Open("Sampler")) GTEST_SKIP() << "no built skin";
    std::vector<int16_t> v;
    for (int i = 0; i < 8; ++i) v.insert(v.end(), {1001, -1001});
    const std::string path = Write16("Fade.wav", 2, v);
    const struct {
        int command;
        int gains[4];   // in quarters
    } cases[] = {{kSampleFadeInCommand, {0, 1, 2, 3}}, {kSampleFadeOutCommand, {4, 3, 2, 1}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        rig.Load(path);
        rig.Edit(c.command, 4, 0);   // the ends in either order
        const std::vector<int16_t> got = rig.Values<int16_t>();
        ASSERT_EQ(got.size(), 16u);
        for (int f = 0; f < 8; ++f) {
            const int want = f < 4 ? int(1001.0 * c.gains[f] / 4.0) : 1001;   // truncated toward zero
            EXPECT_EQ(got[size_t(2 * f)], want) << "frame " << f;
            EXPECT_EQ(got[size_t(2 * f + 1)], -want) << "frame " << f;
        }
        EXPECT_FALSE(rig.View()->HasSelection());
        EXPECT_EQ(rig.player->m_nSampleLock.load(), 0);
    }
}

// Over a long float sample a fade is a straight ramp from 0 to full level (and back).
TEST(SampleEdits, FadesAreRamps)
{
    EditRig rig;
    if (!rig.Open("Granular")) GTEST_SKIP() << "no built skin";
    const std::string path = WriteFloat("Level.wav", 1, std::vector<float>(4000, 0.5f));
    for (int command : {kSampleFadeInCommand, kSampleFadeOutCommand}) {
        rig.Load(path);
        rig.Edit(command, 1000, 3000);
        const std::vector<float> x = rig.Values<float>();
        double worst = 0.0;
        for (int k = 0; k < 2000; ++k) {
            const double g = k / 2000.0;
            const double want = 0.5 * (command == kSampleFadeInCommand ? g : 1.0 - g);
            worst = std::max(worst, std::fabs(double(x[size_t(1000 + k)]) - want));
        }
        EXPECT_LT(worst, 1e-6) << command;
        EXPECT_EQ(x[999], 0.5f);
        EXPECT_EQ(x[3000], 0.5f);
    }
}

// "Cut", "Crop", and what a cut does to the loop and the play positions of the module and a
// voice clone; the whole sample is never cut or cropped.
TEST(SampleEdits, CutAndCropLengthsLoopAndPlayPositions)
{
    const struct {
        int command, a, b;
        uint32_t frames;
        int first, at10;   // the values of frames 0 and 10 afterwards
        uint32_t loopEnd;
        int play;   // the play position 95 afterwards
    } cases[] = {
        {kSampleCutCommand, 10, 20, 90, 0, 20, 89, 89},
        {kSampleCropCommand, 10, 20, 10, 10, -1, 9, 9},
        {kSampleCutCommand, 0, 100, 100, 0, 10, 95, 95},
        {kSampleCropCommand, 100, 0, 100, 0, 10, 95, 95},
    };
    const std::string path = Write16("Hundred.wav", 1, Ramp16(100));
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.command << " " << c.a << ".." << c.b);
        EditRig rig;
        if (!rig.Open("Sampler")) GTEST_SKIP() << "no built skin";
        rig.Load(path);
        auto* s = dynamic_cast<CSampler*>(rig.player);
        ASSERT_NE(s, nullptr);
        s->SetVoiceCount(2);
        auto* clone = dynamic_cast<CSampler*>(s->CMachine::Voice(0));
        ASSERT_NE(clone, nullptr);
        CSampleInfo* e = rig.Entry();
        e->m_nLoopStart = 5;
        e->m_nLoopEnd = 95;
        for (CSampler* m : {s, clone}) {
            m->m_Voice.index = 0;
            m->m_Voice.pos = (int64_t(95) << 32) | 0x80000000;
        }
        rig.Edit(c.command, c.a, c.b);
        EXPECT_EQ(e->m_nFrames, c.frames);
        EXPECT_EQ(e->m_pData->m_nSize, c.frames * 2);
        EXPECT_EQ(rig.View()->m_lFrames, int64_t(c.frames));
        const std::vector<int16_t> x = rig.Values<int16_t>();
        EXPECT_EQ(x[0], c.first);
        if (c.at10 >= 0) {
            EXPECT_EQ(x[10], c.at10);
        }
        EXPECT_EQ(e->m_nLoopEnd, c.loopEnd);
        EXPECT_EQ(e->m_nLoopStart, 5u);
        for (CSampler* m : {s, clone}) {
            if (c.frames < 100)
                EXPECT_EQ(m->m_Voice.pos, int64_t(c.play) << 32) << "fraction 0";
            else
                EXPECT_EQ(m->m_Voice.pos >> 32, 95);
        }
        EXPECT_EQ(rig.player->m_nSampleLock.load(), 0);
        // The loop region drawn follows the shorter sample.
        EXPECT_LE(rig.View()->m_iRegion[1], int(c.frames));
    }
}

// A voice that plays another entry keeps its place; the Granular panel reads its list again
// after a cut, and its playheads stay inside the sample.
TEST(SampleEdits, CutLeavesOtherEntriesAndRebuildsTheGranularList)
{
    EditRig rig;
    if (!rig.Open("Sampler")) GTEST_SKIP() << "no built skin";
    rig.Load(Write16("A.wav", 1, Ramp16(100)));
    ASSERT_TRUE(rig.player->AddSample());
    rig.Load(Write16("B.wav", 1, Ramp16(100)));
    auto* s = dynamic_cast<CSampler*>(rig.player);
    s->m_Voice.index = 0;   // plays the first entry while the second is cut
    s->m_Voice.pos = int64_t(95) << 32;
    rig.Edit(kSampleCutCommand, 0, 50);
    EXPECT_EQ(rig.Entry()->m_nFrames, 50u);
    EXPECT_EQ(s->m_Voice.pos >> 32, 95);

    EditRig g;
    if (!g.Open("Granular")) GTEST_SKIP();
    g.Load(WriteFloat("G.wav", 2, std::vector<float>(200, 0.25f)));
    auto* gr = dynamic_cast<CGranular*>(g.player);
    gr->SetVoiceCount(2);
    auto* clone = dynamic_cast<CGranular*>(gr->CMachine::Voice(0));
    ASSERT_NE(clone, nullptr);
    gr->m_iCurFrames = 100;
    gr->m_lPlayhead = clone->m_lPlayhead = int64_t(90) << 32;
    g.Edit(kSampleCropCommand, 20, 60);
    EXPECT_EQ(g.Entry()->m_nFrames, 40u);
    EXPECT_EQ(gr->m_iCurFrames, 0) << "the list was read again";
    for (CGranular* m : {gr, clone}) EXPECT_LT(m->m_lPlayhead >> 32, 40);
    EXPECT_EQ(g.player->m_nSampleLock.load(), 0);
}

// A selection left over from a longer sample is clamped into the frames; an empty or reversed
// range is read as its ends in order. Every edit of a stale selection stays inside the data.
TEST(SampleEdits, StaleSelectionIsClamped)
{
    EditRig rig;
    if (!rig.Open("Sampler")) GTEST_SKIP() << "no built skin";
    const std::string path = Write16("Ten.wav", 1, std::vector<int16_t>(10, 1000));
    for (int command = kSampleZoomCommand; command <= kSampleCrossfadeCommand; ++command) {
        SCOPED_TRACE(command);
        rig.Load(path);
        rig.Edit(command, 1000, -5);
        const uint32_t frames = rig.Entry()->m_nFrames;
        EXPECT_EQ(frames, 10u) << "the whole sample is never cut or cropped";
        EXPECT_EQ(rig.player->m_nSampleLock.load(), 0);
    }
    rig.Load(path);
    rig.Edit(kSampleSilenceCommand, 0, 1000);
    for (int16_t v : rig.Values<int16_t>()) EXPECT_EQ(v, 0);

    uint32_t lo = 9, hi = 9;
    ClampSampleSelection(1000, 3, 10, &lo, &hi);
    EXPECT_EQ(lo, 3u);
    EXPECT_EQ(hi, 10u);
}

// "Zoom": the zoom of the selection, the view starting at it, and the selection kept; every
// other range edit clears the selection.
TEST(SampleEdits, ZoomShowsTheSelection)
{
    EXPECT_FLOAT_EQ(SampleZoomFor(500, 200, 700), 1.0f);
    EXPECT_FLOAT_EQ(SampleZoomFor(10000, 2000, 700), 5.0f);
    EXPECT_FLOAT_EQ(SampleZoomFor(10000, 100, 700), 10000.0f / 700.0f) << "never fewer frames than pixels";
    EXPECT_FLOAT_EQ(SampleZoomFor(10000, 0, 0), 1.0f);

    EditRig rig;
    if (!rig.Open("Sampler")) GTEST_SKIP() << "no built skin";
    const int w = rig.View()->Width();
    ASSERT_GT(w, 10);
    rig.Load(Write16("Wide.wav", 1, std::vector<int16_t>(size_t(10 * w), 100)));
    rig.Edit(kSampleZoomCommand, 4 * w, 2 * w);
    EXPECT_FLOAT_EQ(rig.View()->m_fZoom, 5.0f);
    EXPECT_EQ(rig.View()->m_iViewStart, 2 * w);
    EXPECT_EQ(rig.View()->m_iSelStart, 4 * w);
    EXPECT_EQ(rig.View()->m_iSelEnd, 2 * w);
    EXPECT_EQ(rig.Entry()->m_nFrames, uint32_t(10 * w)) << "view only";
    rig.panel->OnCallback(kSampleSilenceCommand, 0);
    EXPECT_FALSE(rig.View()->HasSelection());

    // A sample narrower than the view stays whole.
    rig.Load(Write16("Narrow.wav", 1, std::vector<int16_t>(size_t(w / 2), 100)));
    rig.Edit(kSampleZoomCommand, 2, 4);
    EXPECT_FLOAT_EQ(rig.View()->m_fZoom, 1.0f);
    EXPECT_EQ(rig.View()->m_iViewStart, 0);
}

// "Reverse" of frames 0 .. 4 of a stereo sample swaps 0 and 4, 1 and 3, left before right;
// a single frame stays.
TEST(SampleEdits, ReverseSwapsWholeFrames)
{
    EditRig rig;
    if (!rig.Open("Sampler")) GTEST_SKIP() << "no built skin";
    std::vector<int16_t> v;
    for (int f = 0; f < 8; ++f) v.insert(v.end(), {int16_t(10 * f), int16_t(-10 * f - 1)});
    const std::string path = Write16("Rev.wav", 2, v);
    rig.Load(path);
    rig.Edit(kSampleReverseCommand, 0, 5);
    const int order[8] = {4, 3, 2, 1, 0, 5, 6, 7};
    std::vector<int16_t> x = rig.Values<int16_t>();
    for (int f = 0; f < 8; ++f) {
        EXPECT_EQ(x[size_t(2 * f)], 10 * order[f]) << f;
        EXPECT_EQ(x[size_t(2 * f + 1)], -10 * order[f] - 1) << f;
    }
    rig.Load(path);
    rig.Edit(kSampleReverseCommand, 3, 4);
    EXPECT_EQ(rig.Values<int16_t>(), v);
}

// "Crossfade" makes the range loop smoothly: the loop's seam (last frame to first) and the
// step into the frames after the range are no larger than the sine's own steps. A range from
// frame 0 changes only the frames after it; one ending at the last frame only those inside.
TEST(SampleEdits, CrossfadeSeamsAreContinuous)
{
    EditRig rig;
    if (!rig.Open("Sampler")) GTEST_SKIP() << "no built skin";
    const int F = 4000;
    std::vector<float> sine;
    for (int i = 0; i < F; ++i) sine.push_back(0.5f * float(std::sin(2.0 * M_PI * 441.0 * i / 44100.0)));
    double step = 0.0;
    for (int i = 1; i < F; ++i) step = std::max(step, std::fabs(double(sine[size_t(i)] - sine[size_t(i - 1)])));
    const std::string path = WriteFloat("Sine.wav", 1, sine);

    // 1000 .. 2537: a loop of 15.37 periods jumps by about half the amplitude unfaded.
    const int lo = 1000, hi = 2537;
    rig.Load(path);
    std::vector<float> x = rig.Values<float>();
    EXPECT_GT(std::fabs(double(x[size_t(lo)] - x[size_t(hi - 1)])), 10 * step);
    rig.Edit(kSampleCrossfadeCommand, lo, hi);
    x = rig.Values<float>();
    EXPECT_EQ(x[size_t(hi - 1)], x[size_t(lo - 1)]) << "the range's last frame is the frame before it";
    EXPECT_LE(std::fabs(double(x[size_t(lo)] - x[size_t(hi - 1)])), 1.01 * step) << "loop seam";
    EXPECT_LE(std::fabs(double(x[size_t(hi)] - x[size_t(hi - 1)])), 1.05 * step) << "into the frames after";
    double worst = 0.0;
    for (int i = lo; i < F; ++i) worst = std::max(worst, std::fabs(double(x[size_t(i)] - x[size_t(i - 1)])));
    EXPECT_LE(worst, 2.0 * step) << "no click anywhere in the faded parts";

    const struct {
        int a, b;
        int firstChanged, lastChanged;   // the frames that may change
    } ends[] = {{0, 500, 500, 999}, {3500, F, 3500, F - 1}};
    for (const auto& c : ends) {
        SCOPED_TRACE(c.a);
        rig.Load(path);
        rig.Edit(kSampleCrossfadeCommand, c.a, c.b);
        x = rig.Values<float>();
        int changedLo = F, changedHi = -1;
        for (int i = 0; i < F; ++i)
            if (x[size_t(i)] != sine[size_t(i)]) {
                changedLo = std::min(changedLo, i);
                changedHi = std::max(changedHi, i);
            }
        EXPECT_GE(changedLo, c.firstChanged);
        EXPECT_LE(changedHi, c.lastChanged);
        EXPECT_GT(changedHi, changedLo) << "something was faded";
    }
}

// The same crossfade on 16-bit data: results truncated toward zero, the seam as the floats'.
TEST(SampleEdits, SixteenBitCrossfadeTruncatesTowardZero)
{
    CSampleInfo e;
    e.m_nBits = 16;
    e.m_nChannels = 1;
    e.m_nSampleRate = 44100;
    e.m_nFrames = 6;
    ASSERT_TRUE(e.m_pData->Alloc(12));
    const int16_t in[6] = {-7, -7, 4, 9, -3, -3};
    std::memcpy(e.m_pData->m_pData, in, 12);
    // lo 2, hi 4: pre 2, post 2. After the range: frame 4 = 4 + (-3 - 4) x 0.5 = 0.5, so 0;
    // frame 5 = -3. The range's end: frame 2 = 4 x 0.5 + -7 x 0.5 = -1.5, so -1 (not -2);
    // frame 3 = frame 1.
    CrossfadeSampleRange(&e, 2, 4);
    const int16_t* x = reinterpret_cast<const int16_t*>(e.m_pData->m_pData);
    const int16_t want[6] = {-7, -7, -1, -7, 0, -3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(x[i], want[i]) << i;
    const int16_t in2[6] = {0, -7, -7, 4, 0, 0};
    std::memcpy(e.m_pData->m_pData, in2, 12);
    EditSampleRange(&e, kSampleFadeOutCommand, 1, 3);   // -7 x 1, -7 x 0.5 = -3.5
    EXPECT_EQ(x[1], -7);
    EXPECT_EQ(x[2], -3);
    EXPECT_EQ(x[3], 4);
    const int16_t odd[6] = {0, -7, -7, -7, 0, 0};
    std::memcpy(e.m_pData->m_pData, odd, 12);
    EditSampleRange(&e, kSampleFadeInCommand, 1, 4);   // -7 x 1/3 = -2.33, x 2/3 = -4.67
    EXPECT_EQ(x[2], -2);
    EXPECT_EQ(x[3], -4);
}

// The WAV writer: 16-bit data as 16-bit PCM (tag 1), 24-bit and float data as 32-bit float
// (tag 3), exactly frames x channels values (a block's padding stays out), read back equal.
TEST(SampleEdits, WavWriterRoundTrip)
{
    const struct {
        int bits, channels;
        int tag, fileBits;
    } cases[] = {{16, 1, 1, 16}, {16, 2, 1, 16}, {24, 2, 3, 32}, {32, 1, 3, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bits << " bits " << c.channels << " channels");
        CSampleInfo e;
        e.m_nBits = uint32_t(c.bits);
        e.m_nChannels = uint32_t(c.channels);
        e.m_nSampleRate = 48000;
        e.m_nFrames = 37;
        const size_t values = 37u * unsigned(c.channels);
        const size_t bytes = values * e.ValueBytes();
        ASSERT_TRUE(e.m_pData->Alloc(unsigned(bytes + 10)));   // a recording's 10 spare bytes
        std::memset(e.m_pData->m_pData + bytes, 0xAB, 10);
        for (size_t i = 0; i < values; ++i) {
            if (c.bits == 16) {
                const int16_t v = int16_t(int(i) * 301 - 5000);
                std::memcpy(e.m_pData->m_pData + 2 * i, &v, 2);
            } else {
                const float v = float(i) / 100.0f - 0.3f;
                std::memcpy(e.m_pData->m_pData + 4 * i, &v, 4);
            }
        }
        const std::string path = Files().file("written.wav");
        ASSERT_TRUE(WriteSampleWav(&e, path.c_str()));
        const std::vector<uint8_t> file = ReadFile(path);
        ASSERT_EQ(file.size(), 44 + bytes);
        KWavFile wav;
        wav.OpenFromMemory(file.data(), unsigned(file.size()));
        EXPECT_EQ(wav.GetFormatTag(), c.tag);
        EXPECT_EQ(wav.GetBits(), c.fileBits);
        EXPECT_EQ(wav.GetChannels(), c.channels);
        EXPECT_EQ(wav.GetSampleRate(), 48000);
        EXPECT_EQ(wav.GetFrames(), 37u);
        EXPECT_EQ(std::memcmp(wav.GetData(), e.m_pData->m_pData, bytes), 0);
    }
}

// A file that cannot be written: false, the message through "Save Sample...", and a file that
// was there stays as it was (the new one replaces it only when complete; nothing is left).
TEST(SampleEdits, FailedWriteKeepsTheOldFile)
{
    CSampleInfo e;
    e.m_nBits = 16;
    e.m_nChannels = 2;
    e.m_nSampleRate = 44100;
    e.m_nFrames = 4000;
    ASSERT_TRUE(e.m_pData->Alloc(16000));
    std::memset(e.m_pData->m_pData, 0x11, 16000);
    testsupport::TempDir dir;
    dir.write("old.wav", "the old file");
    const std::string old = dir.file("old.wav");

    // The write fails half-way: the file size limit stops it.
    struct rlimit was;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    struct rlimit small = was;
    small.rlim_cur = 4096;
    void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = WriteSampleWav(&e, old.c_str());
    setrlimit(RLIMIT_FSIZE, &was);
    signal(SIGXFSZ, handler);
    EXPECT_FALSE(written);
    EXPECT_EQ(dir.read("old.wav"), "the old file");

    e.m_nSampleRate = 0;   // a format no file can have
    EXPECT_FALSE(WriteSampleWav(&e, old.c_str()));
    EXPECT_EQ(dir.read("old.wav"), "the old file");
    e.m_nSampleRate = 44100;
    EXPECT_FALSE(WriteSampleWav(&e, dir.file("no such folder/x.wav").c_str()));
    EXPECT_FALSE(WriteSampleWav(&e, dir.path().c_str())) << "a folder";

    // Through the save dialog: the message.
    MsgBoxSetCallback(&RecordMessage);
    g_messages.clear();
    static std::string s_answer;
    s_answer = dir.file("no such folder/x.wav");
    SetSaveFileDialogCallback([](char* path, char*, const char*, const char*) -> int {
        std::snprintf(path, kAppPathSize, "%s", s_answer.c_str());
        return 1;
    });
    SaveSampleAs(nullptr, &e, "x.wav");
    SetSaveFileDialogCallback(nullptr);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], "Error writing wavefile !");
    int entries = 0;
    if (DIR* d = opendir(dir.path().c_str())) {
        while (dirent* de = readdir(d)) entries += de->d_name[0] != '.';
        closedir(d);
    }
    EXPECT_EQ(entries, 1) << "no partial file left";
}

// "Save Sample...": the dialog proposes the entry's base name and ".wav", never its stored
// path; the chosen file is written; nothing is asked while a recording runs.
TEST(SampleEdits, SaveProposesTheBaseName)
{
    EditRig rig;
    if (!rig.Open("Sampler")) GTEST_SKIP() << "no built skin";
    rig.Load(Write16("Snare.wav", 1, Ramp16(50)));
    static std::vector<std::string> s_asked;
    static std::string s_answer;
    s_asked.clear();
    s_answer = Files().file("saved.wav");
    SetSaveFileDialogCallback([](char* path, char* name, const char* ext, const char* title) -> int {
        s_asked.push_back(std::string(title) + "|" + name + "|" + ext);
        std::snprintf(path, kAppPathSize, "%s", s_answer.c_str());
        return 1;
    });
    std::snprintf(rig.Entry()->m_szName, kSampleNameSize, "%s", "/home/someone/.config/velmora/Kick 01.aiff");
    rig.panel->OnCallback(kSampleSaveCommand, 0);
    rig.player->m_nRecordState = 2;
    rig.panel->OnCallback(kSampleSaveCommand, 0);
    rig.player->m_nRecordState = -1;
    SetSaveFileDialogCallback(nullptr);
    ASSERT_EQ(s_asked.size(), 1u);
    EXPECT_EQ(s_asked[0], "Save Sample|Kick 01.wav|wav");
    const std::vector<uint8_t> file = ReadFile(s_answer);
    ASSERT_EQ(file.size(), 44u + 100u);
    EXPECT_TRUE(g_messages.empty());

    char name[16];
    ProposedSampleFileName("/x/A very long sample name.wav", name, int(sizeof name));
    EXPECT_STREQ(name, "A very long.wav");
}

// While a recording runs the range edits change nothing.
TEST(SampleEdits, NothingChangesWhileRecording)
{
    EditRig rig;
    if (!rig.Open("Sampler")) GTEST_SKIP() << "no built skin";
    rig.Load(Write16("Rec.wav", 1, Ramp16(40)));
    const std::vector<int16_t> before = rig.Values<int16_t>();
    rig.player->m_nRecordState = 2;
    for (int command = kSampleZoomCommand; command <= kSampleCrossfadeCommand; ++command) {
        rig.Edit(command, 5, 30);
        EXPECT_EQ(rig.Entry()->m_nFrames, 40u);
        EXPECT_EQ(rig.player->m_nSampleLock.load(), 0);
    }
    rig.player->m_nRecordState = -1;
    EXPECT_EQ(rig.Values<int16_t>(), before);
}

// "Rename...": the host's text dialog shows the name; OK copies at most 255 characters into the
// entry selected when it returns; Cancel changes nothing. The Granular combo shows the new name
// at once.
TEST(SampleEdits, RenameThroughTheTextDialog)
{
    struct Asked {
        std::string title, prompt, shown;
    };
    static std::vector<Asked> s_asked;
    static std::string s_answer;
    static bool s_ok;
    static CSamplePlayer* s_player;
    static int s_selectWhileOpen;
    auto dialog = [](const char* title, const char* prompt, char* text, void*) -> int {
        s_asked.push_back({title, prompt, text});
        // A shell writes at most kAppTextSize bytes, cutting longer answers.
        std::snprintf(text, kAppTextSize, "%s", s_answer.c_str());
        if (s_selectWhileOpen >= 0) s_player->m_nSelected = s_selectWhileOpen;
        return s_ok ? 1 : 0;
    };
    for (const char* type : {"Sampler", "Granular"}) {
        SCOPED_TRACE(type);
        EditRig rig;
        if (!rig.Open(type)) GTEST_SKIP() << "no built skin";
        rig.root.AppDialogGetString = dialog;
        rig.Load(Write16("Old.wav", 1, Ramp16(20)));
        ASSERT_TRUE(rig.player->AddSample());
        rig.Load(Write16("Other.wav", 1, Ramp16(20)));
        s_player = rig.player;
        s_asked.clear();

        // 300 characters: 255 kept.
        s_answer = std::string(300, 'n');
        s_ok = true;
        s_selectWhileOpen = -1;
        rig.panel->OnCallback(kSampleRenameCommand, 0);
        ASSERT_EQ(s_asked.size(), 1u);
        EXPECT_EQ(s_asked[0].title, "Rename Sample");
        EXPECT_EQ(s_asked[0].prompt, "Filename:");
        EXPECT_EQ(s_asked[0].shown, Files().file("Other.wav"));
        EXPECT_EQ(std::string(rig.Entry()->m_szName), std::string(255, 'n'));

        // Cancelled: nothing.
        s_answer = "Ignored";
        s_ok = false;
        rig.panel->OnCallback(kSampleRenameCommand, 0);
        EXPECT_EQ(std::string(rig.Entry()->m_szName), std::string(255, 'n'));

        // The entry selected when the dialog returns takes the name.
        s_answer = "Bass Drum";
        s_ok = true;
        s_selectWhileOpen = 0;
        rig.panel->OnCallback(kSampleRenameCommand, 0);
        EXPECT_STREQ(rig.player->m_pSamples[0]->m_szName, "Bass Drum");
        EXPECT_EQ(std::string(rig.player->m_pSamples[1]->m_szName), std::string(255, 'n'));
        if (auto* g = dynamic_cast<CGranularComponent*>(rig.panel)) {
            EXPECT_STREQ(g->m_szNames[0], "Bass Drum");
        }
    }
}

// The guishot run of a person: a stereo 16-bit sample of 8 frames (+1001, -1001), frames 0..4
// selected, "Fade In" from the menu, then "Save Sample..." into out.wav: the file, byte for
// byte as a WAV file of these frames is laid out.
TEST(SampleEdits, GuishotFadeInAndSave)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    testsupport::TempDir dir;
    std::vector<int16_t> v;
    for (int i = 0; i < 8; ++i) v.insert(v.end(), {1001, -1001});
    {
        WavFixture w;
        w.channels = 2;
        std::vector<uint8_t> bytes(v.size() * 2);
        std::memcpy(bytes.data(), v.data(), bytes.size());
        ASSERT_TRUE(testsupport::WriteBytes(dir.file("f.wav"), w.ImageOfBytes(bytes)));
    }
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module", "Sampler", "--do", "drop \"" + dir.file("f.wav") + "\"", "--do", "select 0 4",
                     "--rclick", "9601", "--do", "menu 9615", "--rclick", "9601", "--do", "menu 9622", "--do",
                     "save \"" + dir.file("out.wav") + "\"", "--dump-panel"},
                    &r),
              0)
        << r.error;
    // RIFF, 68; WAVE; "fmt " 16: PCM, 2 channels, 44100 Hz, 176400 bytes/s, 4, 16 bits;
    // "data" 32: 0 0, 250 -250, 500 -500, 750 -750, then four frames of 1001 -1001.
    const std::vector<uint8_t> want = Hex(
        "52 49 46 46 44 00 00 00 57 41 56 45 66 6d 74 20 10 00 00 00 01 00 02 00 44 ac 00 00"
        "10 b1 02 00 04 00 10 00 64 61 74 61 20 00 00 00"
        "00 00 00 00  fa 00 06 ff  f4 01 0c fe  ee 02 12 fd"
        "e9 03 17 fc  e9 03 17 fc  e9 03 17 fc  e9 03 17 fc");
    ASSERT_EQ(want.size(), 76u);
    EXPECT_EQ(ReadFile(dir.file("out.wav")), want);
    EXPECT_EQ(Line(r.dump, "selection "), "selection 0 0");
    // The menus as shown: with a selection the edits, without one "Rename..." and "Save Sample...".
    std::string log;
    for (const std::string& l : r.log) log += l + "\n";
    EXPECT_NE(log.find("9615 \"Fade In\""), std::string::npos) << log;
    EXPECT_NE(log.find("9622 \"Save Sample...\""), std::string::npos) << log;
    EXPECT_NE(log.find("save file dialog \"Save Sample\" name \"f.wav\" ext \"wav\""), std::string::npos) << log;
}

// guishot: "Zoom" keeps the selection and reports zoom and offset; a stale selection on a short
// sample is clamped (the run is clean, the sample whole).
TEST(SampleEdits, GuishotZoomAndStaleSelection)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    testsupport::TempDir dir;
    {
        WavFixture w;
        std::vector<uint8_t> bytes(20000 * 2, 0x10);
        ASSERT_TRUE(testsupport::WriteBytes(dir.file("long.wav"), w.ImageOfBytes(bytes)));
        std::vector<uint8_t> few(10 * 2, 0x10);
        ASSERT_TRUE(testsupport::WriteBytes(dir.file("short.wav"), w.ImageOfBytes(few)));
    }
    GuiShotResult r;
    ASSERT_EQ(Shoot({"--module", "Sampler", "--do", "drop \"" + dir.file("long.wav") + "\"", "--do", "select 6000 2000",
                     "--rclick", "9601", "--do", "menu Zoom", "--dump-panel"},
                    &r),
              0)
        << r.error;
    EXPECT_EQ(Line(r.dump, "selection "), "selection 6000 2000");
    EXPECT_EQ(Line(r.dump, "zoom "), "zoom 5");
    EXPECT_EQ(Line(r.dump, "offset "), "offset 2000");

    GuiShotResult s;
    ASSERT_EQ(Shoot({"--module", "Sampler", "--do", "drop \"" + dir.file("short.wav") + "\"", "--do", "select 0 1000",
                     "--rclick", "9601", "--do", "menu Crop", "--dump-panel"},
                    &s),
              0)
        << s.error;
    EXPECT_EQ(Line(s.dump, "frames "), "frames 10");
    EXPECT_EQ(Line(s.dump, "selection "), "selection 0 0");
}

namespace {

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

// The sample display's rectangle in the picture ("editor sampledisplay X Y W H").
Rect SampleDisplayRect(const std::vector<std::string>& dump)
{
    Rect r;
    const std::string l = Line(dump, "editor sampledisplay ");
    std::sscanf(l.c_str(), "editor sampledisplay %d %d %d %d", &r.x, &r.y, &r.w, &r.h);
    return r;
}

uint32_t Pixel(const GuiShotResult& r, int x, int y)
{
    return r.pixels[size_t(y) * size_t(r.width) + size_t(x)] & 0xFFFFFFu;
}

// The topmost pixel of the trace in each column of the upper channel's half of the waveform
// (its positive half): a pixel well darker than the column's background, which the selection
// shades; the loop handles' row at the top is left out.
std::vector<int> UpperTrace(const GuiShotResult& r, const Rect& d)
{
    auto sum = [&](int x, int y) {
        const uint32_t p = Pixel(r, x, y);
        return int(p >> 16 & 0xFF) + int(p >> 8 & 0xFF) + int(p & 0xFF);
    };
    std::vector<int> top;
    const int from = d.y + 10, to = d.y + d.h / 2 - 8;
    for (int x = d.x + 8; x < d.x + d.w - 40; ++x) {
        std::vector<int> sums;
        for (int y = from; y < to; ++y) sums.push_back(sum(x, y));
        std::vector<int> sorted = sums;
        std::sort(sorted.begin(), sorted.end());
        const int background = sorted[sorted.size() / 2];
        int y0 = -1;
        for (size_t i = 0; i < sums.size() && y0 < 0; ++i)
            if (sums[i] < background - 120) y0 = from + int(i);
        top.push_back(y0);
    }
    return top;
}

// Runs of columns whose trace comes within 2 pixels of its highest point: the peaks shown.
int Peaks(const std::vector<int>& trace)
{
    int best = 1 << 30;
    for (int y : trace)
        if (y >= 0) best = std::min(best, y);
    int peaks = 0;
    bool in = false;
    for (int y : trace) {
        const bool near = y >= 0 && y <= best + 2;
        peaks += near && !in;
        in = near;
    }
    return peaks;
}

}   // namespace

// The pictures a person looks at: a two-second sine pair, and its selection shaded; after
// "Fade In" over the first second the waveform starts flat and grows, the selection gone;
// after "Cut" of the middle second half the periods show, the loop region held inside.
TEST(SampleEdits, GuishotPicturesOfFadeInAndCut)
{
    if (!HaveBuiltSkin()) GTEST_SKIP() << "no built skin";
    testsupport::TempDir dir;
    {
        WavFixture w;
        w.channels = 2;
        std::vector<float> v;
        for (int i = 0; i < 88200; ++i) {
            v.push_back(0.6f * float(std::sin(2.0 * M_PI * 3.0 * i / 44100.0)));
            v.push_back(0.37f * float(std::sin(2.0 * M_PI * 5.0 * i / 44100.0)));
        }
        ASSERT_TRUE(testsupport::WriteBytes(dir.file("s.wav"), w.Image(v)));
    }
    const std::string drop = "drop \"" + dir.file("s.wav") + "\"";
    auto shoot = [&](std::vector<std::string> events, GuiShotResult* r) {
        std::vector<std::string> args = {"--module", "Sampler", "--set", "Loop=1", "--do", drop};
        args.insert(args.end(), events.begin(), events.end());
        args.push_back("--dump-panel");
        return Shoot(args, r);
    };
    GuiShotResult plain, before, faded, cut;
    ASSERT_EQ(shoot({}, &plain), 0) << plain.error;
    ASSERT_EQ(shoot({"--do", "select 20000 60000"}, &before), 0) << before.error;
    ASSERT_EQ(shoot({"--do", "select 0 44100", "--rclick", "9601", "--do", "menu \"Fade In\""}, &faded), 0)
        << faded.error;
    ASSERT_EQ(shoot({"--do", "select 22050 66150", "--rclick", "9601", "--do", "menu Cut"}, &cut), 0) << cut.error;
    const Rect d = SampleDisplayRect(before.dump);
    ASSERT_GT(d.w, 200);
    ASSERT_GT(d.h, 60);

    // The selection is shaded: a column inside it has another background than one outside;
    // after an edit the selection is gone.
    const int inside = d.x + d.w * 40 / 100, outside = d.x + d.w * 85 / 100, y = d.y + 7;
    EXPECT_NE(Pixel(before, inside, y), Pixel(before, outside, y));
    EXPECT_EQ(Pixel(faded, inside, y), Pixel(faded, outside, y));
    EXPECT_EQ(Line(faded.dump, "selection "), "selection 0 0");

    // Unfaded, the first and the last eighth reach the same height; faded, the first eighth
    // (gains up to 1/4) stays well below.
    auto heights = [](const std::vector<int>& t) {
        const size_t n = t.size() / 8;
        int first = 1 << 30, last = 1 << 30;
        for (size_t i = 0; i < n; ++i) {
            if (t[i] >= 0) first = std::min(first, t[i]);
            if (t[t.size() - 1 - i] >= 0) last = std::min(last, t[t.size() - 1 - i]);
        }
        return std::make_pair(first, last);
    };
    const auto b = heights(UpperTrace(plain, d));
    EXPECT_LE(std::abs(b.first - b.second), 2);
    const auto f = heights(UpperTrace(faded, d));
    EXPECT_GT(f.first - f.second, 8) << "the faded start is lower";

    // Six periods before, three after the middle second was cut; the sample and the loop region
    // are one second long.
    EXPECT_EQ(Peaks(UpperTrace(plain, d)), 6);
    EXPECT_EQ(Peaks(UpperTrace(cut, d)), 3);
    EXPECT_EQ(Line(cut.dump, "frames "), "frames 44100");
    EXPECT_EQ(Line(cut.dump, "region "), "region on 0 44100");
}
