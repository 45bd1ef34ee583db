// Renders of the "Parametric" equaliser and of the boost kernel pinned bit for bit: bands held
// still, bands whose "Freq" moves at every block (the frequency ramps redesign each section on
// every sample), split values, modulation, and the kernel with one and two stages, both
// characters and corner maps, steady, ramping and modulated per sample. The tables were taken
// from renders before the loops were tuned for speed: a change of a single bit fails.
// RENDER_HASH_PRINT=1 prints the current build's tables.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "Box.h"
#include "HostTiming.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "RenderHash.h"
#include "SignalBuffer.h"
#include "modules/filters/ParamEQ.h"
#include "modules/filters/kernels/BoostFilter.h"

using testsupport::CHashModSource;
using testsupport::ModuleHarness;
using testsupport::NamedHash;
using testsupport::RenderHash;
using testsupport::Signal;

namespace {

constexpr int kRate = 48000;
// The ramp phase advances 0.05 per block, so 48 blocks sweep it to about 2.4 rad. A different
// count changes every equaliser hash; the kernel renders use their own count of 40.
constexpr int kBlocks = 48;

// Cases are brace-initialised in member order. A row that stops before the last member keeps
// modulatedBand at -1 and runs without a modulation source, and setup may be nullptr.
struct EqCase {
    const char* name;
    int channels;
    bool ramp;   // every band's "Freq" moves at every block
    std::function<void(CParamEQ*)> setup;
    int modulatedBand = -1;   // a band whose "Freq" a stereo source moves
};

// Gives all bands the same starting setup, lets the case override it, renders kBlocks blocks
// through one module so that filter state carries over, then hashes the collected output.
uint64_t RenderEq(const EqCase& c)
{
    CParamEQ* m = new CParamEQ;
    ModuleHarness h(m, kRate);
    m->m_iChannels = c.channels;
    // The two channels get different noise, so a mix-up of left and right shows in the stereo
    // hashes.
    h.SetInput(Signal::Noise(0.7f, 21), Signal::Noise(0.6f, 22));
    const int types[4] = {1, 5, 6, 7};   // "Lowpass", "Peak", "Lowshelf", "Highshelf"
    // Bands start at "Freq" 0.3, 0.45, 0.6 and 0.75. The loop indexes types by band, so kBands
    // must not exceed its four entries.
    for (int b = 0; b < CParamEQ::kBands; b++) {
        m->m_pType[b]->SetValue((float)types[b]);
        m->m_pFreq[b]->SetValue(0.3f + 0.15f * (float)b);
        m->m_pGain[b]->SetValue(0.2f);
        m->m_pReso[b]->SetValue(0.3f);
        m->m_pOrder[b]->SetValue(1.0f);
    }
    // Runs after the defaults so that its values win. In a ramp case a "Freq" set here would be
    // overwritten before the first block.
    if (c.setup) c.setup(m);
    CHashModSource source(1.5, 0.0f, 0.2f, 0.0f, true, kRate);
    source.m_pInstrument = h.Patch();
    CBox box;
    box.m_pMachine = &source;
    CParam* p = c.modulatedBand >= 0 ? m->m_pFreq[c.modulatedBand] : nullptr;
    if (p) {
        p->m_iSourceCount = 1;
        p->SetModSource(0, &box, 1.0f);
    }
    float phase = 0.0f;
    for (int b = 0; b < kBlocks; b++) {
        if (c.ramp) {
            phase += 0.05f;
            // Each band swings at most 0.1 around its starting value, offset by k radians so that
            // the bands move out of step. In the first block phase is 0.05 and band 0 gets 0.3 +
            // 0.1 * sin(0.05), about 0.305.
            for (int k = 0; k < CParamEQ::kBands; k++)
                m->m_pFreq[k]->SetValue(0.3f + 0.15f * (float)k + 0.1f * std::sin(phase + (float)k));
        }
        h.Render(1);
    }
    // Done while box and source still exist: they are declared after h and so are destroyed before
    // it.
    if (p) p->SetModSource(-1, nullptr, 0.0f);
    RenderHash hash;
    hash.Add(h.Left());
    // One running hash covers left, then right, so the order matters. Mono cases pin the left
    // channel only.
    if (c.channels == 2) hash.Add(h.Right());
    return hash.Value();
}

}   // namespace

TEST(ParametricRenderHashes, Bands)
{
    // Band 3 of the "order 0.5" case keeps type 7 and gets order 0, while bands 1 and 2 keep order
    // 1.
    const std::vector<EqCase> cases = {
        {"still stereo", 2, false, nullptr},
        {"ramp stereo", 2, true, nullptr},
        {"ramp mono", 1, true, nullptr},
        {"ramp order 0.5, notch, allpass, highpass", 2, true,
         [](CParamEQ* m) {
             m->m_pType[0]->SetValue(3.0f);
             m->m_pType[1]->SetValue(8.0f);
             m->m_pType[2]->SetValue(2.0f);
             m->m_pOrder[0]->SetValue(0.5f);
             m->m_pOrder[3]->SetValue(0.0f);
         }},
        {"split values ramp", 2, true, [](CParamEQ* m) { m->m_pGain[1]->m_fValue2 = 0.6f; }},
        {"stereo source", 2, false, nullptr, 2},
    };
    std::vector<NamedHash> got;
    for (const EqCase& c : cases) got.push_back({c.name, RenderEq(c)});
    CheckHashes(got,
                {
                    {"still stereo", 0xd0883d87d2c2fdadull},
                    {"ramp stereo", 0x4f33eb014ebf184bull, 0x244cd01b3889c118ull},
                    {"ramp mono", 0xfa53d450ec022e09ull, 0x5e68f5f71ed465d9ull},
                    {"ramp order 0.5, notch, allpass, highpass", 0x577bc1bc1de68829ull},
                    {"split values ramp", 0x193afdddcbe73872ull, 0x3c9da25075195d26ull},
                    {"stereo source", 0xd3673853ceebc957ull, 0x6c3644eec7dc8c40ull},
                });
}

namespace {

struct KernelCase {
    const char* name;
    int stages, character, lowMap, highMap;
    bool change;   // the four values change between blocks (the ramps run)
    int modulated;   // bit k: value k + 1 has a per-sample signal
};

uint64_t RenderKernel(const KernelCase& c)
{
    // The sample rate is a global shared by the whole test program, so it is put back at the end;
    // otherwise later tests would run at 48000.
    const int savedRate = g_iSampleRate;
    g_iSampleRate = kRate;
    BoostFilter k;
    k.SetMode(0);
    k.m_iStageCount = c.stages;
    k.m_bCharacter = (uint8_t)c.character;
    k.m_iLowMapMode = c.lowMap;
    k.m_iHighMapMode = c.highMap;
    constexpr int n = ModuleHarness::kBlock;
    std::vector<float> in(n), out(n), mod[4];
    for (auto& m : mod) m.resize(n);
    KFilterSignal x, y, s[4];
    RenderHash hash;
    uint32_t seed = 9;
    for (int b = 0; b < 40; b++) {
        for (int i = 0; i < n; i++) {
            // The unsigned product wraps modulo 2^32, which keeps the sequence identical on every
            // run. The top 24 bits fit a float exactly and map to -1 up to just below 1: seed 9
            // becomes 1028884948, shifted 4019081, giving about -0.521.
            seed = seed * 1664525u + 1013904223u;
            in[i] = (float)(seed >> 8) * (2.0f / 16777216.0f) - 1.0f;
            // Time counts from the first block, so the sines continue without a jump at block
            // borders. Signal v runs at v + 1 Hz between 0.15 and 0.85.
            const double t = (double)(b * n + i) / kRate;
            for (int v = 0; v < 4; v++) mod[v][i] = (float)(0.5 + 0.35 * std::sin(2.0 * M_PI * (1.0 + v) * t));
        }
        x.m_pLeft = x.m_pRight = in.data();
        y.m_pLeft = y.m_pRight = out.data();
        for (int v = 0; v < 4; v++) s[v].m_pLeft = s[v].m_pRight = mod[v].data();
        // The steps are staggered: the first value changes at block 10, the second and third at
        // 20, the fourth at 30. Blocks 0 to 9 therefore match a steady case.
        const float values[4] = {c.change && b >= 10 ? 0.7f : 1.0f, c.change && b >= 20 ? 0.3f : 0.5f,
                                 c.change && b >= 20 ? 0.8f : 0.5f, c.change && b >= 30 ? 0.2f : 0.5f};
        // A clear bit passes nullptr for that value's signal. For example, 2 selects only s[1], 12
        // selects s[2] and s[3], and 15 selects all four.
        auto sig = [&](int v) { return (c.modulated >> v) & 1 ? &s[v] : nullptr; };
        // Zeroed per block so that the hashed peak cannot carry over from an earlier block.
        y.m_uBlockPeak[0] = 0;
        k.Process(0, &x, &y, n, sig(0), values[0], values[1], values[2], values[3], sig(1), sig(2), sig(3), nullptr,
                  false);
        hash.Add(out.data(), n);
        // The peak joins the same hash as the samples, so a change in it fails the test even when
        // the audio is identical.
        hash.Add(reinterpret_cast<const float*>(&y.m_uBlockPeak[0]), 1);
    }
    // The sample buffers belong to the vectors; the signals only borrow them and must let go
    // before they are destroyed.
    for (KFilterSignal* f : {&x, &y, &s[0], &s[1], &s[2], &s[3]}) f->m_pLeft = f->m_pRight = nullptr;
    g_iSampleRate = savedRate;
    return hash.Value();
}

}   // namespace

TEST(ParametricRenderHashes, BoostKernel)
{
    const std::vector<KernelCase> cases = {
        {"two stages steady", 2, 1, 1, 1, false, 0},
        {"one stage steady", 1, 0, 1, 1, false, 0},
        {"two stages ramps", 2, 1, 0, 1, true, 0},
        {"one stage ramps parabolic", 1, 1, 0, 0, true, 0},
        {"tone modulated", 2, 1, 1, 1, false, 2},
        {"all modulated", 2, 0, 1, 1, false, 15},
        {"corners modulated with ramps", 1, 1, 0, 1, true, 12},
        {"all modulated parabolic", 1, 1, 0, 0, false, 15},
        {"all modulated, ramps before", 2, 1, 1, 0, true, 15},
    };
    std::vector<NamedHash> got;
    for (const KernelCase& c : cases) got.push_back({c.name, RenderKernel(c)});
    CheckHashes(got,
                {
                    {"two stages steady", 0x03709b7ef69cd224ull},
                    {"one stage steady", 0x5fcacaa669484533ull},
                    {"two stages ramps", 0xef40e2ac86151a8aull},
                    {"one stage ramps parabolic", 0x1a7c89a1d8b082bfull},
                    {"tone modulated", 0x4d3a7075b0d8d025ull},
                    {"all modulated", 0xb689b589592797a1ull},
                    {"corners modulated with ramps", 0xd404ebd3b4b70b8bull},
                    {"all modulated parabolic", 0x5ffd672ff6d66f3dull},
                    {"all modulated, ramps before", 0xb8f1f4eeb956c2d2ull},
                });
}
