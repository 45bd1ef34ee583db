// A box pays for its selected module only: switching an "Effect" box between modules while it
// renders sounds as a box built with each module from the start; the candidates that are not
// selected give back their large buffers, render blocks and preview oscillators; the "Pad" table worker runs only while a "Pad" is
// selected, and "NotePitch" keeps its voices' ready pitch signals only while it is.
#include <gtest/gtest.h>

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Box.h"
#include "Fixtures.h"
#include "HostTiming.h"
#include "Machine.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "WaitFor.h"
#include "modules/controllers/Pitch.h"
#include "modules/effects/Echo.h"
#include "modules/generators/Oscillator.h"
#include "modules/generators/Oscillator2.h"

namespace {

constexpr int kFrames = 256;

// A busy test input, the same function of the absolute frame wherever it starts.
float Input(long i)
{
    const uint32_t h = uint32_t(i) * 2654435761u;
    return 0.4f * std::sin(0.031f * float(i)) + 0.2f * (float(h >> 8) / 16777216.0f - 0.5f);
}

// The engine's rate and step for the test (these are per-thread words).
struct Timing {
    int rate = g_iSampleRate;
    float step = g_fStepLength;
    Timing()
    {
        g_iSampleRate = 48000;
        g_fStepLength = 6000.0f;
    }
    ~Timing()
    {
        g_iSampleRate = rate;
        g_fStepLength = step;
    }
};

// An "Effect" box fed by a test source that starts at a given frame.
struct EffectBox {
    std::unique_ptr<CBox> source, effect;
    CTestSource* play = nullptr;

    EffectBox(long startFrame, int channels, const char* category = "Effect")
    {
        play = new CTestSource(Input, channels == 2 ? std::function<float(long)>([](long i) { return Input(i + 7777); })
                                                    : nullptr);
        play->m_lSample = startFrame;
        source.reset(BoxWith(play, "Generator1", channels));
        effect.reset(new CBox);
        std::snprintf(effect->m_szName, sizeof effect->m_szName, "%s1", category);
        std::snprintf(effect->m_szCategory, sizeof effect->m_szCategory, "%s", category);
        effect->m_iChannels = channels;
        effect->AddMachine(category);
        effect->SelectMachine(0);
        effect->Connect(source.get(), 1.0f);
    }
    void Select(const char* type)
    {
        const int row = effect->FindMachine(type);
        ASSERT_GE(row, 0) << type;
        effect->SelectMachine(row);
    }
    // Renders blocks and appends both channels' samples.
    void Render(int blocks, std::vector<float>* out)
    {
        for (int b = 0; b < blocks; b++) {
            CSignalBuffer* o = effect->m_pMachine->GetData(kFrames);
            ASSERT_NE(o, nullptr);
            const float* right = o->m_iChannels == 2 ? o->m_pRight : o->m_pLeft;
            for (int i = 0; i < kFrames; i++) {
                out->push_back(o->m_pLeft[i]);
                out->push_back(right[i]);
            }
        }
    }
};

// Bytes the allocator has handed out and not got back.
long long AllocatedBytes()
{
    const struct mallinfo2 m = mallinfo2();
    return (long long)m.uordblks + (long long)m.hblkhd;
}

int Threads()
{
    int count = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') count++;
        closedir(d);
    }
    return count;
}

// The thread count once a stopped worker has left: the join returns when the thread has ended,
// but the kernel lists its task a moment longer, so the count is read again until it is at most
// `expected` or the wait's bound has passed.
int ThreadsAfterStop(int expected)
{
    int count = Threads();
    testsupport::WaitFor([&] { return (count = Threads()) <= expected; });
    return count;
}

struct SwitchCase {
    const char* name;
    int channels;
    std::vector<const char*> modules;   // selected in turn, kSegment blocks each
    const char* category = "Effect";
};

constexpr int kSegment = 24;   // blocks per selection (half a second at 48 kHz: tails still sound)

TEST(SelectedModule, SwitchingWhileRenderingSoundsAsTheModuleFromTheStart)
{
    Timing timing;
    const SwitchCase cases[] = {
        {"mono", 1, {"Delay", "Chorus", "Reverb", "Delay", "Reverb", "Chorus"}},
        {"stereo", 2, {"Reverb", "Delay", "Chorus", "Reverb", "Delay"}},
        {"pitch shift", 2, {"PitchShift", "Delay", "PitchShift", "Chorus", "PitchShift"}},
        // The delay loops of the "Filter" box.
        {"filter loops", 2, {"Comb", "Allpass", "SVF", "Comb", "Allpass"}, "Filter"},
    };
    for (const SwitchCase& c : cases) {
        EffectBox box(0, c.channels, c.category);
        for (size_t k = 0; k < c.modules.size(); k++) {
            const char* type = c.modules[k];
            SCOPED_TRACE(std::string(c.name) + ": segment " + std::to_string(k) + " " + type);
            box.Select(type);
            std::vector<float> switched;
            box.Render(kSegment, &switched);

            EffectBox fresh(long(k) * kSegment * kFrames, c.channels, c.category);
            fresh.Select(type);
            std::vector<float> reference;
            fresh.Render(kSegment, &reference);

            ASSERT_EQ(switched.size(), reference.size());
            size_t differ = 0;
            double energy = 0.0;
            for (size_t i = 0; i < switched.size(); i++) {
                if (std::memcmp(&switched[i], &reference[i], sizeof(float)) != 0) differ++;
                energy += double(reference[i]) * reference[i];
            }
            EXPECT_EQ(differ, 0u);
            EXPECT_GT(energy, 1.0);   // the segment is not silence
        }
    }
}

// The candidates that are not selected hold no delay lines, reverb or chorus blocks: an
// "Effect" box with "Delay" selected costs little more than a "Delay" alone, and switching
// to "Reverb" gives the Delay's lines back.
TEST(SelectedModule, OnlyTheSelectedCandidateHoldsItsBuffers)
{
    Timing timing;
    {
        // A sanitizer's allocator does not report through the C library's statistics.
        const long long probe = AllocatedBytes();
        void* volatile block = std::malloc(1 << 20);
        const bool reported = AllocatedBytes() - probe >= (1 << 20);
        std::free(block);
        if (!reported) GTEST_SKIP() << "the allocator reports no statistics";
    }
    const long long start = AllocatedBytes();
    std::unique_ptr<CMachine> alone(new CEcho);
    const long long delayAlone = AllocatedBytes() - start;
    alone.reset();

    const long long before = AllocatedBytes();
    {
        EffectBox box(0, 2);
        box.Select("Delay");
        std::vector<float> out;
        box.Render(4, &out);
        const long long withDelay = AllocatedBytes() - before;
        // The other sixteen candidates' own fields and parameters stay (about 1.3 MB); their
        // lines and blocks (a Reverb's 1.2 MB, a Chorus's 2.8 MB, a Repeater's 1.4 MB) do not.
        EXPECT_LT(withDelay, delayAlone + 2 * 1024 * 1024) << "Delay alone " << delayAlone;
        box.Select("Reverb");
        box.Render(4, &out);
        const long long withReverb = AllocatedBytes() - before;
        EXPECT_LT(withReverb, withDelay - delayAlone / 2) << "the Delay's lines were not given back";
    }
    EXPECT_LT(AllocatedBytes() - before, 64 * 1024);
}

// An "Effect" box costs less than 256 KB beyond its selected module: the candidates that are
// not selected hold no reverb engines, chorus rings or pitch-shift rings and tables, and each
// of those makes them when it is selected and gives them back when another one is.
TEST(SelectedModule, EffectBoxPaysForItsSelectedModule)
{
    Timing timing;
    {
        const long long probe = AllocatedBytes();
        void* volatile block = std::malloc(1 << 20);
        const bool reported = AllocatedBytes() - probe >= (1 << 20);
        std::free(block);
        if (!reported) GTEST_SKIP() << "the allocator reports no statistics";
    }
    { EffectBox warm(0, 2); }   // the shared tables the candidates touch first
    const long long start = AllocatedBytes();
    std::unique_ptr<CMachine> alone(new CEcho);
    const long long delayAlone = AllocatedBytes() - start;
    alone.reset();

    const long long before = AllocatedBytes();
    EffectBox box(0, 2);
    box.Select("Delay");
    std::vector<float> out;
    box.Render(2, &out);
    const long long withDelay = AllocatedBytes() - before;
    // The test source box and the boxes themselves are in the figure too.
    EXPECT_LT(withDelay, delayAlone + 256 * 1024) << "Delay alone " << delayAlone;
    const struct {
        const char* type;
        long long least;   // what it makes when selected, at least
    } cases[] = {{"Reverb", 90 * 1024}, {"Chorus", 32 * 1024}, {"PitchShift", 128 * 1024}};
    box.Select("Distortion");   // holds nothing large
    const long long plain = AllocatedBytes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        box.Select(c.type);
        EXPECT_GT(AllocatedBytes(), plain + c.least);
        box.Select("Distortion");
        EXPECT_LE(AllocatedBytes(), plain + 1024);
    }
}

// A "Generator" box: the candidates that are not selected keep no render blocks ("Pad"'s
// scratch, "Sampler"'s work buffer, "Granular"'s grains) and no preview oscillators ("Osc 1",
// "Osc 2"), so the box costs little more than its selected module; what a candidate makes when
// it is selected goes again when another one is.
TEST(SelectedModule, GeneratorCandidatesHoldNothingUntilSelected)
{
    Timing timing;
    {
        const long long probe = AllocatedBytes();
        void* volatile block = std::malloc(1 << 20);
        const bool reported = AllocatedBytes() - probe >= (1 << 20);
        std::free(block);
        if (!reported) GTEST_SKIP() << "the allocator reports no statistics";
    }
    auto build = [] {
        auto box = std::make_unique<CBox>();
        std::snprintf(box->m_szCategory, sizeof box->m_szCategory, "Generator");
        box->AddMachine("Generator");
        box->SelectMachine(0);
        return box;
    };
    build();   // the shared tables the candidates touch first
    const long long before = AllocatedBytes();
    auto box = build();
    const long long withOsc = AllocatedBytes() - before;
    // Nine candidates' own fields and parameters and the selected "Osc 1"'s preview (about
    // 260 KB, the "Osc 2" records and "Noise" filter maps the largest); a "Pad"'s scratch
    // (96 KB), a "Sampler"'s work buffer (32 KB) or the "Osc 2" previews (32 KB) held besides
    // would show.
    EXPECT_LT(withOsc, 292 * 1024);
    for (const char* type : {"Pad", "Sampler", "Osc 2", "Granular"}) {
        SCOPED_TRACE(type);
        const int row = box->FindMachine(type);
        ASSERT_GE(row, 0);
        box->SelectMachine(row);
        EXPECT_GT(AllocatedBytes() - before, withOsc + 8 * 1024);   // it made its blocks
        box->SelectMachine(0);
        EXPECT_LE(AllocatedBytes() - before, withOsc + 1024);   // and gave them back
    }
}

// A candidate selected again renders its preview as a module with its settings would from
// the start: the preview oscillators it gave back are made anew.
TEST(SelectedModule, OscillatorPreviewAfterReselection)
{
    Timing timing;
    // The "Waveform" parameter and the preview of either oscillator.
    auto waveform = [](CMachine* m, bool first) {
        return first ? static_cast<COscillator*>(m)->m_pWaveform : static_cast<COscillator2*>(m)->m_pWaveform;
    };
    auto preview = [](CMachine* m, bool first) {
        return first ? static_cast<COscillator*>(m)->m_pPreview : static_cast<COscillator2*>(m)->m_pPreview;
    };
    auto build = [] {
        auto box = std::make_unique<CBox>();
        std::snprintf(box->m_szCategory, sizeof box->m_szCategory, "Generator");
        box->AddMachine("Generator");
        return box;
    };
    for (const char* type : {"Osc 1", "Osc 2"}) {
        SCOPED_TRACE(type);
        const bool first = std::string(type) == "Osc 1";
        auto box = build();
        const int row = box->FindMachine(type);
        const int other = box->FindMachine("Noise");
        ASSERT_GE(row, 0);
        ASSERT_GE(other, 0);
        CMachine* osc = box->m_pCandidates[row];
        // Square: its pulse width follows the previous preview's waveform.
        waveform(osc, first)->m_fValue = 1.0f;
        box->SelectMachine(row);
        ASSERT_NE(osc->GetData(kFrames), nullptr);
        box->SelectMachine(other);
        box->SelectMachine(row);
        ASSERT_NE(osc->GetData(kFrames), nullptr);

        auto fresh = build();
        CMachine* reference = fresh->m_pCandidates[row];
        waveform(reference, first)->m_fValue = 1.0f;
        fresh->SelectMachine(row);
        ASSERT_NE(reference->GetData(kFrames), nullptr);

        const CSignalBuffer* a = preview(osc, first);
        const CSignalBuffer* b = preview(reference, first);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(a->m_iLength, 256);
        ASSERT_EQ(b->m_iLength, 256);
        double energy = 0.0;
        for (int i = 0; i < 256; i++) {
            EXPECT_EQ(a->m_pLeft[i], b->m_pLeft[i]) << "frame " << i;
            energy += double(b->m_pLeft[i]) * b->m_pLeft[i];
        }
        EXPECT_GT(energy, 10.0);
    }
}

TEST(SelectedModule, PadWorkerRunsOnlyWhilePadIsSelected)
{
    Timing timing;
    const int idle = Threads();
    auto box = std::make_unique<CBox>();
    std::snprintf(box->m_szCategory, sizeof box->m_szCategory, "Generator");
    box->AddMachine("Generator");
    box->SelectMachine(0);
    EXPECT_EQ(Threads(), idle);   // the Pad candidate has no worker
    const int pad = box->FindMachine("Pad");
    ASSERT_GE(pad, 0);
    // (A thread sanitizer starts a thread of its own with the first worker and keeps it.)
    box->SelectMachine(pad);
    const int withPad = Threads();
    EXPECT_GT(withPad, idle);
    box->SelectMachine(0);
    const int without = ThreadsAfterStop(withPad - 1);
    EXPECT_EQ(without, withPad - 1);
    for (int round = 0; round < 2; round++) {
        box->SelectMachine(pad);
        EXPECT_EQ(Threads(), withPad);
        box->SelectMachine(0);
        EXPECT_EQ(ThreadsAfterStop(without), without);
    }
    box->SelectMachine(pad);
    box.reset();
    EXPECT_EQ(ThreadsAfterStop(without), without);
}

// "NotePitch" keeps a pitch signal ready for every voice, so that a mode with more voices,
// chosen while playing, allocates nothing: a box's "NotePitch" holds them while it is the
// selected module (and whenever it is selected again), the candidate that is not selected holds
// none, and one built by itself holds them from the start.
TEST(SelectedModule, NotePitchHoldsReadyVoiceSignalsOnlyWhileSelected)
{
    Timing timing;
    auto ready = [](const CPitch* p) {
        int count = 0;
        for (int v = 1; v < kPitchVoices; v++)
            if (p->m_aVoiceSignal[v] || p->m_aSpareSignal[v]) count++;
        return count;
    };
    {
        CPitch alone;
        EXPECT_EQ(ready(&alone), kPitchVoices - 1);
    }
    auto box = std::make_unique<CBox>();
    std::snprintf(box->m_szCategory, sizeof box->m_szCategory, "Controller");
    box->AddMachine("Controller");
    const int pitch = box->FindMachine("NotePitch");
    const int other = box->FindMachine("Frequency");
    ASSERT_GE(pitch, 0);
    ASSERT_GE(other, 0);
    const CPitch* p = static_cast<const CPitch*>(box->m_pCandidates[pitch]);
    const struct {
        int row;
        int ready;
    } steps[] = {{other, 0}, {pitch, kPitchVoices - 1}, {other, 0}, {pitch, kPitchVoices - 1}, {pitch, kPitchVoices - 1}};
    for (const auto& step : steps) {
        box->SelectMachine(step.row);
        EXPECT_EQ(ready(p), step.ready) << "selected row " << step.row;
    }
}

}   // namespace
