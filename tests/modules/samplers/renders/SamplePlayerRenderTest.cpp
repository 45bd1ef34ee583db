// The "Sampler" and the "Granular" rendered in a table of settings and hashed bit for bit: loop
// modes, the sustain loop, crossfades, "Pos" jumps, a gliding pitch, 16-bit, float and stereo
// data, "HQ" and 16 times oversampled pitch signals, notes and releases, and for the grains the
// dense and sparse settings, the random switches, "Stereo Spread", "Manual", "Sync". The table
// holds the hashes of renders made before the render loops were tuned for speed; a tuned loop
// must give the same bits in every case.
//
// SAMPLE_RENDERS_PRINT=1 prints the table of the current build instead of checking it.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "HostTiming.h"
#include "Param.h"
#include "RenderHash.h"
#include "SignalBuffer.h"
#include "VoiceRig.h"
#include "WavFixture.h"
#include "modules/samplers/Granular.h"
#include "modules/samplers/Sampler.h"

using testsupport::WavFixture;

namespace {

constexpr int kBlocks = 48;

// A sample rich enough that every interpolation point counts: two partials and a little
// pseudo-random noise, per channel slightly different.
std::vector<float> Material(int frames, int channels)
{
    std::vector<float> v((size_t)frames * (size_t)channels);
    uint32_t seed = 12345;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            seed = seed * 196314165u + 907633515u;
            const double noise = (double)(seed >> 8) / 16777216.0 - 0.5;
            const double x = 0.5 * std::sin(2.0 * M_PI * (220.0 + 3.0 * c) * i / 44100.0) +
                0.2 * std::sin(2.0 * M_PI * 1375.0 * i / 44100.0) + 0.05 * noise;
            v[(size_t)i * (size_t)channels + (size_t)c] = (float)x;
        }
    return v;
}

struct SampleSpec {
    int bits = 16;
    int channels = 1;
    int frames = 30000;
    bool loop = false;
    uint32_t loopStart = 0, loopEnd = 0;
};

std::vector<uint8_t> Image(const SampleSpec& s)
{
    WavFixture w;
    w.bits = s.bits;
    w.channels = s.channels;
    w.loop = s.loop;
    w.loopStart = s.loopStart;
    w.loopEnd = s.loopEnd;
    return w.Image(Material(s.frames, s.channels));
}

struct Event {
    int block, offset, velocity;   // velocity 0: a note-off
};

struct Case {
    const char* name;
    SampleSpec sample;
    int oversampling;   // of the pitch and phase signals
    float hz;   // the pitch signal
    float vibrato;   // Hz of pitch swing over each block (0: steady)
    std::vector<Event> events;
    std::function<void(CMachine*, int block)> setup;   // before every block
};

struct Result {
    uint64_t hash;
    float peak;
};

// One case rendered on a rig of module type M: hashes both output channels.
template <class M>
Result RenderCase(const Case& c)
{
    testsupport::VoiceRig<M> rig(c.oversampling, c.oversampling, c.hz);
    const std::vector<uint8_t> image = Image(c.sample);
    EXPECT_TRUE(rig.osc->LoadSampleImage(0, image.data(), image.size(), "material"));
    rig.osc->m_pSamples[0]->m_nRootKey = 57;
    testsupport::RenderHash hash(testsupport::kPinHashStart);
    float peak = 0.0f;
    for (int b = 0; b < kBlocks; ++b) {
        rig.NextBlock();
        for (const Event& e : c.events)
            if (e.block == b) rig.Note(e.offset, e.velocity);
        if (c.vibrato != 0.0f)
            for (int i = 0; i < rig.pitch.m_iCapacity; ++i)
                rig.pitch.m_pLeft[i] = c.hz + c.vibrato * (float)i / (float)rig.pitch.m_iCapacity;
        if (c.setup) c.setup(rig.osc, b);
        rig.drivers[0].PropagateTriggerSignals(&rig.pitch, nullptr, false, -1);
        CSignalBuffer* out = rig.osc->GetData(256);
        EXPECT_NE(out, nullptr);
        if (!out) return {0, 0.0f};
        hash.Add(out->m_pLeft, 256);
        if (out->m_iChannels == 2) hash.Add(out->m_pRight, 256);
        for (int i = 0; i < 256; ++i) peak = std::fmax(peak, std::fabs(out->m_pLeft[i]));
    }
    return {hash.Value(), peak};
}

CSampler* S(CMachine* m)
{
    return static_cast<CSampler*>(m);
}
CGranular* G(CMachine* m)
{
    return static_cast<CGranular*>(m);
}

const std::vector<Event> kNoteAndRelease = {{1, 17, 100}, {30, 200, 0}};
const std::vector<Event> kRetriggers = {{1, 3, 100}, {9, 128, 90}, {9, 250, 80}, {20, 0, 0}, {21, 77, 127}};

SampleSpec Looped(int bits, int channels)
{
    SampleSpec s;
    s.bits = bits;
    s.channels = channels;
    s.loop = true;
    s.loopStart = 4000;
    s.loopEnd = 7000;
    return s;
}

std::vector<Case> SamplerCases()
{
    SampleSpec mono16, float1, stereo16, short16;
    float1.bits = 32;
    stereo16.channels = 2;
    short16.frames = 5000;
    return {
        {"free running forward",
         mono16,
         1,
         330.0f,
         0.0f,
         {},
         [](CMachine* m, int) {
             S(m)->m_pTrigger->SetValue(0.0f);
             S(m)->m_pLoop->SetValue(1.0f);
         }},
        {"notes, no loop, float", float1, 1, 440.0f, 0.0f, kRetriggers, nullptr},
        {"sustain loop held and released", Looped(16, 1), 1, 250.0f, 0.0f, kNoteAndRelease, nullptr},
        {"sustain loop, stereo float", Looped(32, 2), 1, 500.0f, 0.0f, kNoteAndRelease, nullptr},
        {"pingpong on a short sample",
         short16,
         1,
         700.0f,
         0.0f,
         {{0, 0, 100}},
         [](CMachine* m, int) { S(m)->m_pLoop->SetValue(2.0f); }},
        {"backward region",
         mono16,
         1,
         600.0f,
         0.0f,
         {{0, 10, 100}},
         [](CMachine* m, int) {
             S(m)->m_pLoop->SetValue(3.0f);
             S(m)->m_pStart->SetValue(0.2f);
             S(m)->m_pLength->SetValue(0.3f);
         }},
        {"forward region, gliding pitch, no ramp", mono16, 1, 200.0f, 35.0f, kRetriggers,
         [](CMachine* m, int) {
             S(m)->m_pLoop->SetValue(1.0f);
             S(m)->m_pStart->SetValue(0.1f);
             S(m)->m_pLength->SetValue(0.5f);
             S(m)->m_pRamp->SetValue(0.0f);
         }},
        {"Pos jumps and Delta",
         stereo16,
         1,
         300.0f,
         0.0f,
         {{0, 5, 100}},
         [](CMachine* m, int b) {
             S(m)->m_pLoop->SetValue(1.0f);
             S(m)->m_pPos->SetValue(b < 10 ? 0.0f : (b < 25 ? 0.6f : 0.3f));
             S(m)->m_pDelta->SetValue(0.25f);
         }},
        {"HQ, stereo, sustain loop", Looped(16, 2), 1, 900.0f, 0.0f, kNoteAndRelease,
         [](CMachine* m, int) { S(m)->m_pHQ->SetValue(1.0f); }},
        {"16 times oversampled", Looped(16, 1), 16, 440.0f, 0.0f, kNoteAndRelease, nullptr},
        {"16 times oversampled, HQ, stereo float", Looped(32, 2), 16, 350.0f, 12.0f, kRetriggers,
         [](CMachine* m, int) { S(m)->m_pHQ->SetValue(1.0f); }},
    };
}

std::vector<Case> GranularCases()
{
    SampleSpec float1, stereo;
    float1.bits = 32;
    stereo.bits = 32;
    stereo.channels = 2;
    auto freeRunning = [](CMachine* m) {
        G(m)->m_pTrigger->SetValue(0.0f);
        G(m)->m_pSpeed->SetValue(0.5f);
    };
    return {
        {"typical, mono sample", float1, 1, 220.0f, 0.0f, {}, [=](CMachine* m, int) { freeRunning(m); }},
        {"dense, stereo, random size",
         stereo,
         1,
         300.0f,
         0.0f,
         {},
         [=](CMachine* m, int) {
             freeRunning(m);
             G(m)->m_pSize->SetValue(1.0f);
             G(m)->m_pRate->SetValue(1.0f);
             G(m)->m_pRandSize->SetValue(1.0f);
         }},
        {"every random switch, spread, pan, shape",
         stereo,
         1,
         260.0f,
         20.0f,
         {},
         [=](CMachine* m, int) {
             freeRunning(m);
             G(m)->m_pRate->SetValue(0.8f);
             G(m)->m_pRandFreq->SetValue(1.0f);
             G(m)->m_pRandSize->SetValue(1.0f);
             G(m)->m_pRandPan->SetValue(1.0f);
             G(m)->m_pSpread->SetValue(0.3f);
             G(m)->m_pPan->SetValue(-0.4f);
             G(m)->m_pShape->SetValue(0.2f);
         }},
        {"mono sample, spread, past the end",
         float1,
         1,
         900.0f,
         0.0f,
         {},
         [=](CMachine* m, int) {
             freeRunning(m);
             G(m)->m_pSpeed->SetValue(2.0f);
             G(m)->m_pRate->SetValue(0.7f);
             G(m)->m_pSpread->SetValue(-0.5f);
         }},
        {"notes release the grains", Looped(32, 1), 1, 330.0f, 0.0f, kRetriggers,
         [](CMachine* m, int) { G(m)->m_pRate->SetValue(0.7f); }},
        {"Manual, Pos moving, Sync",
         stereo,
         1,
         400.0f,
         0.0f,
         {},
         [=](CMachine* m, int b) {
             freeRunning(m);
             G(m)->m_pMode->SetValue(1.0f);
             G(m)->m_pPos->SetValue(0.02f * (float)b);
             G(m)->m_pSync->SetValue(1.0f);
             G(m)->m_pRate->SetValue(0.75f);
         }},
        {"HQ, stereo",
         stereo,
         1,
         500.0f,
         0.0f,
         {},
         [=](CMachine* m, int) {
             freeRunning(m);
             G(m)->m_pHQ->SetValue(1.0f);
             G(m)->m_pRate->SetValue(0.7f);
         }},
        {"16 times oversampled, HQ",
         stereo,
         16,
         180.0f,
         0.0f,
         {},
         [=](CMachine* m, int) {
             freeRunning(m);
             G(m)->m_pHQ->SetValue(1.0f);
         }},
    };
}

template <class M>
void CheckTable(std::vector<Case> cases, const std::vector<uint64_t>& expected)
{
    const bool print = std::getenv("SAMPLE_RENDERS_PRINT") != nullptr;
    if (!print) {
        ASSERT_EQ(cases.size(), expected.size());
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Result r = RenderCase<M>(cases[i]);
        const uint64_t h = r.hash;
        // Every case sounds: a hash of silence would pin nothing.
        EXPECT_GT(r.peak, 0.01f);
        if (print)
            std::printf("    0x%016" PRIx64 "ull,   // %s\n", h, cases[i].name);
        else
            EXPECT_EQ(h, expected[i]) << std::hex << "0x" << h;
    }
}

}   // namespace

TEST(SamplePlayerRenders, SamplerRendersBitForBitAsBefore)
{
    CheckTable<CSampler>(SamplerCases(),
                         {
                             0xbdf9e8d24c87db67ull,   // free running forward
                             0xea9f6771df79793dull,   // notes, no loop, float
                             0x5e4c1cdf4515c4ccull,   // sustain loop held and released
                             0x4c6df3f9a180ba9cull,   // sustain loop, stereo float
                             0x53964810b067bde1ull,   // pingpong on a short sample
                             0x8cf402626c62cba7ull,   // backward region
                             0x64f29ef5735ce43full,   // forward region, gliding pitch, no ramp
                             0x2fb3c668a3b9f8caull,   // Pos jumps and Delta
                             0x4c66b7c8eccfc2d1ull,   // HQ, stereo, sustain loop
                             0x7e0beb8c2a6e406dull,   // 16 times oversampled
                             0x665da79d94c9a808ull,   // 16 times oversampled, HQ, stereo float
                         });
}

TEST(SamplePlayerRenders, GranularRendersBitForBitAsBefore)
{
    CheckTable<CGranular>(GranularCases(),
                          {
                              0x027fb98d21e80c05ull,   // typical, mono sample
                              0x0f679b20c147517bull,   // dense, stereo, random size
                              0x86d99a37d41e7270ull,   // every random switch, spread, pan, shape
                              0x78e33f9fc18bbe01ull,   // mono sample, spread, past the end
                              0x0cb60991dbd738a4ull,   // notes release the grains
                              0x2f85a9b06e36e0c9ull,   // Manual, Pos moving, Sync
                              0x7d40153131c3759cull,   // HQ, stereo
                              0x457b3a7e7a8a6dc6ull,   // 16 times oversampled, HQ
                          });
}
