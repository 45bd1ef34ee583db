// "Osc 2" and "Osc 1" rendered on the voice rig and hashed bit for bit (PIN_PRINT=1 prints the
// table): every waveform at the engine rate and 16 times oversampled, low and high pitches
// (a band-limited step every few samples), a pitch held within blocks and one that glides
// sample by sample, hard sync, ring modulation and a phase offset. The hashes are those of the
// renders before the oscillators were tuned for speed; a render that changes by a single bit
// fails.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "GeneratorRig.h"
#include "RenderPin.h"
#include "modules/generators/Oscillator.h"

namespace {

using namespace osc2_test;

struct Case {
    const char* name;
    bool osc2;   // "Osc 2", else "Osc 1"
    int waveform, waveform2;
    int oversampling;
    float hz, hzEnd;   // held for a block at a time from hz to hzEnd, or gliding within blocks
    bool glide;
    float sync, ring, freq2, phase;
    uint64_t hash;
};

// The pitch signal of block b of `blocks`: held at one value, or moving sample by sample.
void SetPitch(CSignalBuffer& pitch, const Case& c, int b, int blocks)
{
    const int n = pitch.m_iCapacity;
    for (int i = 0; i < n; ++i) {
        const float t = c.glide ? (float(b) + float(i) / float(n)) / float(blocks) : float(b) / float(blocks);
        pitch.m_pLeft[i] = c.hz + (c.hzEnd - c.hz) * t;
    }
}

template <class M>
uint64_t Render(const Case& c, std::vector<float>& out)
{
    testsupport::VoiceRig<M> rig(c.oversampling);
    rig.osc->m_pWaveform->SetValue(float(c.waveform));
    rig.osc->m_pPhase->SetValue(c.phase);
    if constexpr (std::is_same_v<M, COscillator2>) {
        rig.osc->m_pWaveform2->SetValue(float(c.waveform2));
        rig.osc->m_pHardSync->SetValue(c.sync);
        rig.osc->m_pRingmod->SetValue(c.ring);
        rig.osc->m_pFreq2->SetValue(c.freq2);
    }
    constexpr int kBlocks = 40;
    for (int b = 0; b < kBlocks; ++b) {
        SetPitch(rig.pitch, c, b, kBlocks);
        rig.NextBlock();
        const float* x = rig.Pull(0);
        if (!x) break;
        out.insert(out.end(), x, x + rig.kBlock);
    }
    testsupport::RenderHash h(testsupport::kPinHashStart);
    h.Add(out);
    return h.Value();
}

TEST(OscillatorRenderPins, RenderBitForBitAsBefore)
{
    const Case cases[] = {
        {"osc2 saw pair", true, 0, 0, 1, 220.0f, 220.0f, false, 0.0f, 0.0f, 0.0f, 0.0f, 0x19bece1941a22b1eull},
        {"osc2 saw pair high", true, 0, 0, 1, 3000.0f, 5000.0f, false, 0.0f, 0.3f, 0.35f, 0.0f, 0x700f56f17afc94eeull},
        {"osc2 saw ramp phase", true, 0, 3, 1, 330.0f, 180.0f, false, 0.0f, 0.0f, 0.2f, 0.3f, 0x687adbbc7de96eb0ull},
        {"osc2 saw gliding", true, 0, 0, 1, 100.0f, 1700.0f, true, 0.0f, 0.2f, 0.1f, 0.0f, 0x54f64472f2da4de4ull},
        {"osc2 square tri", true, 1, 2, 1, 440.0f, 440.0f, false, 0.0f, 0.0f, 0.35f, 0.0f, 0xd9e1abe96ee2dba8ull},
        {"osc2 sine square sync", true, 4, 1, 1, 440.0f, 900.0f, false, 1.0f, 0.3f, 0.4f, 0.0f, 0x68235768803b1d42ull},
        {"osc2 saw sync", true, 0, 0, 1, 250.0f, 250.0f, false, 1.0f, 0.0f, 0.55f, 0.0f, 0xa76497073cab5bb2ull},
        {"osc2 saw oversampled", true, 0, 0, 16, 440.0f, 3000.0f, false, 0.0f, 0.3f, 0.35f, 0.0f,
         0x3f5a74b25b56602bull},
        {"osc2 tri oversampled sync", true, 2, 0, 16, 440.0f, 440.0f, false, 1.0f, 0.0f, 0.35f, 0.0f,
         0x51ca3972cdf9f010ull},
        {"osc1 saw", false, 0, 0, 1, 220.0f, 2400.0f, false, 0.0f, 0.0f, 0.0f, 0.0f, 0x40d3eed946c7abdeull},
        {"osc1 ramp phase", false, 3, 0, 1, 330.0f, 330.0f, false, 0.0f, 0.0f, 0.0f, 0.3f, 0x345a3ad4cf082913ull},
        {"osc1 saw gliding", false, 0, 0, 1, 100.0f, 1700.0f, true, 0.0f, 0.0f, 0.0f, 0.0f, 0xfd0c2068327c47a7ull},
        {"osc1 square oversampled", false, 1, 0, 16, 440.0f, 3000.0f, false, 0.0f, 0.0f, 0.0f, 0.0f,
         0x33e679f101b065baull},
        {"osc1 saw oversampled", false, 0, 0, 16, 5000.0f, 5000.0f, false, 0.0f, 0.0f, 0.0f, 0.0f,
         0x071800f7784aa1bdull},
    };
    for (const Case& c : cases) {
        std::vector<float> out;
        const uint64_t got = c.osc2 ? Render<COscillator2>(c, out) : Render<COscillator>(c, out);
        if (testsupport::PrintPins()) {
            std::printf("    0x%016llxull,   // %s\n", (unsigned long long)got, c.name);
            continue;
        }
        float peak = 0.0f;
        for (float v : out) peak = std::fmax(peak, std::fabs(v));
        EXPECT_GT(peak, 0.1f) << c.name;   // a pin of silence pins nothing
        EXPECT_EQ(got, c.hash) << c.name << std::hex << ": got 0x" << got;
    }
}

}   // namespace
