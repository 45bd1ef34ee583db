// The operator signal of "FM" pinned bit for bit: every mode, every shape, "HQ", a moving
// "ModIndex" and "Ratio", feedback both ways, the external blend, "DC", "Polar", detune,
// through-zero off, notes with "Ini", and a pitch that moves. Each case hashes the operator
// signal of 40 blocks at 48 kHz (and the output, which the modulation modes write). The table
// was taken from renders before the operator loop was tuned for speed: a change of a single
// bit fails. RENDER_HASH_PRINT=1 prints the current build's table. The same cases also compare
// the operator's own sine with the C library's.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "Box.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "RenderHash.h"
#include "SignalBuffer.h"
#include "modules/controllers/FM.h"

using testsupport::CHashModSource;
using testsupport::ModuleHarness;
using testsupport::NamedHash;
using testsupport::RenderHash;
using testsupport::Signal;

namespace {

// The harness and the modulation source in RenderSignal both take this rate. A different rate
// gives different samples, so every hash in the table depends on it.
constexpr int kRate = 48000;
// At 256 frames a block, 40 blocks are 10240 frames, which leaves room for the last note at frame
// 7000. Half this count is also where the received pitch jumps, so changing it moves that jump as
// well as the length.
constexpr int kBlocks = 40;

// Cases are filled by position, so the order of the fields matters: a case with notes but no
// moving parameter has to pass nullptr for "modulated" to reach the last field.
struct Case {
    const char* name;
    std::function<void(ModuleHarness&)> setup;
    const char* modulated = nullptr;   // a parameter under a moving source
    bool notes = false;   // notes instead of a received pitch
};

// The operator signal of every block, then the output.
std::vector<float> RenderSignal(const Case& c)
{
    // The harness owns the module, so it is not deleted here, and the raw pointer is good for as
    // long as "h" lives.
    CFM* fm = new CFM;
    ModuleHarness h(fm, kRate);
    h.SetInput(Signal::Noise(0.5f, 3));
    if (!c.notes) h.SetPitchHz(330.0f);
    h.Set("ModIndex", 0.3f);
    // Runs after the common settings so that a case can override them, as the large-index case
    // does with "ModIndex".
    c.setup(h);
    // The source and its box are locals declared after the harness, so they are destroyed before
    // it. The parameter that points at them must therefore let go first, at the end of this
    // function.
    CHashModSource source(2.5, 0.1f, 0.25f, 0.01f, false, kRate);
    source.m_pInstrument = h.Patch();
    CBox box;
    box.m_pMachine = &source;
    CParam* p = c.modulated ? h.Param(c.modulated) : nullptr;
    if (p) {
        p->m_iSourceCount = 1;
        p->SetModSource(0, &box, 1.0f);
    }
    if (c.notes) {
        // The notes fall inside blocks, not on their edges: frame 3000 is offset 184 of block 11
        // (11 * 256 = 2816). Note 67 starts while 60 is still held, and 60 is released under it.
        h.NoteOn(100, 60, 100);
        h.NoteOn(3000, 67, 90);
        h.NoteOff(5000, 60);
        h.NoteOn(7000, 72, 110);
    }
    std::vector<float> signal;
    for (int b = 0; b < kBlocks; b++) {
        // Blocks 0 to 19 run at 330 Hz and the rest at 523.25 Hz, so the jump comes at frame 5120.
        // Cases with notes are left out because they never receive a pitch.
        if (b == kBlocks / 2 && !c.notes) h.SetPitchHz(523.25f);
        h.Render(1);
        // The operator buffer holds just the latest block, so it is copied before the next render.
        // Its own length is used because "HQ" makes it 4096 samples instead of 256 in the FM
        // modes.
        signal.insert(signal.end(), fm->m_pOperator->m_pLeft, fm->m_pOperator->m_pLeft + fm->m_pOperator->m_iLength);
    }
    // The harness collects the output of all blocks, so it is appended once, after the loop.
    signal.insert(signal.end(), h.Left().begin(), h.Left().end());
    // Detaches the box before it goes out of scope; otherwise the module's parameter would hold a
    // dangling pointer while the harness is torn down.
    if (p) p->SetModSource(-1, nullptr, 0.0f);
    return signal;
}

uint64_t RenderCase(const Case& c)
{
    RenderHash hash;
    hash.Add(RenderSignal(c));
    return hash.Value();
}

// Cases that do not call this run in the mode and wave a new module starts with, so their hashes
// also depend on those defaults.
void Mode(ModuleHarness& h, int mode, int wave)
{
    h.Set("Mode", (float)mode);
    h.Set("Wave", (float)wave);
}

// Every mode and shape, and the cases that move or switch something.
std::vector<Case> AllCases()
{
    std::vector<Case> cases;
    // The row is the mode and the column the wave: kNames[3][2], "ModLin tri", goes with Mode(h,
    // 3, 2).
    static const char* const kNames[6][5] = {
        {"FMLin saw", "FMLin sqr", "FMLin tri", "FMLin ramp", "FMLin sine"},
        {"FMExp saw", "FMExp sqr", "FMExp tri", "FMExp ramp", "FMExp sine"},
        {"PM saw", "PM sqr", "PM tri", "PM ramp", "PM sine"},
        {"ModLin saw", "ModLin sqr", "ModLin tri", "ModLin ramp", "ModLin sine"},
        {"ModExp saw", "ModExp sqr", "ModExp tri", "ModExp ramp", "ModExp sine"},
        {"ModPM saw", "ModPM sqr", "ModPM tri", "ModPM ramp", "ModPM sine"},
    };
    // The lambdas run long after these loops have ended, so they capture mode and wave by value.
    for (int mode = 0; mode < 6; mode++)
        for (int wave = 0; wave < 5; wave++)
            cases.push_back({kNames[mode][wave], [mode, wave](ModuleHarness& h) { Mode(h, mode, wave); }});
    const std::vector<Case> more = {
        {"HQ FMLin sine", [](ModuleHarness& h) { h.Set("HQ", 1.0f); }},
        {"HQ FMExp saw",
         [](ModuleHarness& h) {
             Mode(h, 1, 0);
             h.Set("HQ", 1.0f);
         }},
        {"ModExp moving index", [](ModuleHarness& h) { Mode(h, 4, 4); }, "ModIndex"},
        {"FMLin moving ratio", [](ModuleHarness& h) { h.Set("Harm", 0.0f); }, "Ratio"},
        {"feedback PM", [](ModuleHarness& h) { h.Set("Feedback", 0.6f); }},
        {"feedback FM",
         [](ModuleHarness& h) {
             h.Set("Feedback", -0.4f);
             h.Set("PMF", 0.0f);
             h.Set("TZ", 0.0f);
         }},
        {"moving feedback", [](ModuleHarness& h) { Mode(h, 3, 1); }, "Feedback"},
        {"external blend",
         [](ModuleHarness& h) {
             // The mix must be above 0 for the moving "ExtMod" to be heard in the signal.
             Mode(h, 3, 4);
             h.Set("ExtMix", 0.5f);
         },
         "ExtMod"},
        {"DC ModLin tri",
         [](ModuleHarness& h) {
             Mode(h, 3, 2);
             h.Set("DC", 1.0f);
         }},
        {"DC ModExp sqr",
         [](ModuleHarness& h) {
             Mode(h, 4, 1);
             h.Set("DC", 1.0f);
             h.Set("ExS", 0.0f);
         }},
        {"DC FMExp sine",
         [](ModuleHarness& h) {
             Mode(h, 1, 4);
             h.Set("DC", 1.0f);
         }},
        {"polar moving", [](ModuleHarness& h) { Mode(h, 4, 0); }, "Polar"},
        {"detuned", [](ModuleHarness& h) { h.Set("Freq", 0.3f); }},
        {"detune moving", [](ModuleHarness& h) { Mode(h, 3, 3); }, "Freq"},
        {"phase moving", [](ModuleHarness& h) { Mode(h, 5, 4); }, "Phase"},
        {"through-zero off, large index",
         [](ModuleHarness& h) {
             // Option 3 multiplies the index by 32, deep enough to push the frequency below 0 if
             // "TZ" were on; with it off the frequency stays at or above 0.
             h.Set("TZ", 0.0f);
             h.Set("ModIndex", 1.0f);
             h.SetOption("ModIndex", 3);
         }},
        {"notes with Ini",
         [](ModuleHarness& h) {
             // With "Ini" on, each of the three note-ons restarts the operator's phase.
             Mode(h, 3, 0);
             h.Set("Ini", 1.0f);
         },
         nullptr, true},
        {"notes FMLin", [](ModuleHarness& h) { h.Set("Ratio", 0.2f); }, nullptr, true},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    return cases;
}

}   // namespace

// The operator's own two-lane sine and cosine against the C library's: every case renders the
// same within a millionth of its peak (a wrong quadrant, a sign or a lost bit of the angle is
// far beyond that).
TEST(FMRenderHashes, OwnSineFollowsTheLibrary)
{
    for (const Case& c : AllCases()) {
        const std::vector<float> own = RenderSignal(c);
        // The switch is global, so it goes back to false before the ASSERT below, which may leave
        // the test early. RenderSignal builds a new module each time, so both renders start from
        // the same state.
        g_bFMLibrarySine = true;
        const std::vector<float> reference = RenderSignal(c);
        g_bFMLibrarySine = false;
        ASSERT_EQ(own.size(), reference.size()) << c.name;
        double peak = 0.0, worst = 0.0;
        for (size_t i = 0; i < own.size(); i++) {
            peak = std::fmax(peak, std::fabs((double)reference[i]));
            worst = std::fmax(worst, std::fabs((double)own[i] - (double)reference[i]));
        }
        // Two silent renders would pass the next check as 0 <= 0.
        EXPECT_GT(peak, 0.0) << c.name;
        // The bound scales with the peak because the FM modes write frequencies: a peak of 1000 Hz
        // allows 0.001 Hz, a peak of 1 allows 1e-6.
        EXPECT_LE(worst, 1e-6 * peak) << c.name;
    }
}

TEST(FMRenderHashes, OperatorSignal)
{
    const std::vector<Case> cases = AllCases();
    std::vector<NamedHash> got;
    for (const Case& c : cases) got.push_back({c.name, RenderCase(c)});
    // The 48 entries are the 30 of the mode and wave grid and then the 18 others, in the order of
    // AllCases. A case that is added or renamed there needs its entry here.
    CheckHashes(got,
                {
                    {"FMLin saw", 0xb040ac50dfec3263ull},
                    {"FMLin sqr", 0x4c5d56af394b77ebull},
                    {"FMLin tri", 0xd40a2918602077eaull},
                    {"FMLin ramp", 0x5042050e68e8dbdfull},
                    {"FMLin sine", 0x31a34fab633542aaull},
                    {"FMExp saw", 0xb0195d21f5ac6908ull},
                    {"FMExp sqr", 0xf0d3ad1185c2f579ull},
                    {"FMExp tri", 0x7d27f90e38611477ull},
                    {"FMExp ramp", 0xbcac7b3d76a0accfull},
                    {"FMExp sine", 0x03e384e9bcec4ab2ull},
                    {"PM saw", 0xd139b955d29dc5f5ull},
                    {"PM sqr", 0x9f137e6645d3abf7ull},
                    {"PM tri", 0x3d06f1af997b5defull},
                    {"PM ramp", 0xdda70854525d48f5ull},
                    {"PM sine", 0x138e8b6cc666a56bull},
                    {"ModLin saw", 0x7725883438c2a61dull},
                    {"ModLin sqr", 0x705d2998d8c86649ull},
                    {"ModLin tri", 0x21bcc852c95e33b5ull},
                    {"ModLin ramp", 0x69eaf88c63f4621dull},
                    {"ModLin sine", 0xde00daa582a96625ull},
                    {"ModExp saw", 0xbf23732b835f8355ull},
                    {"ModExp sqr", 0xe8e13a8ef8f81c9dull},
                    {"ModExp tri", 0x0fe4d90b84cac97dull},
                    {"ModExp ramp", 0x35bc7bb41cf99855ull},
                    {"ModExp sine", 0xc8f07c78159700e1ull},
                    {"ModPM saw", 0xc263282d0712bd29ull},
                    {"ModPM sqr", 0x5982a7743065cee5ull},
                    {"ModPM tri", 0xd81e5f5549d93bd5ull},
                    {"ModPM ramp", 0x82b92e313df3b529ull},
                    {"ModPM sine", 0x7314c56ce47a9b6dull},
                    {"HQ FMLin sine", 0x5ed117e2a358c529ull},
                    {"HQ FMExp saw", 0xe87c31b2aca2e6baull},
                    {"ModExp moving index", 0x5b0f39f5124b01f9ull},
                    {"FMLin moving ratio", 0xa3f7e056df74f612ull},
                    {"feedback PM", 0x0d9af9c5f11a21f9ull},
                    {"feedback FM", 0xe19ff352bdf0177eull},
                    {"moving feedback", 0x83b27b4879c0db05ull},
                    {"external blend", 0x6b4e49fcc6cca77dull},
                    {"DC ModLin tri", 0xee206a51cf9c7aa9ull},
                    {"DC ModExp sqr", 0x6820efc3c22bd1c5ull},
                    {"DC FMExp sine", 0x3f539bb0ff7a3209ull},
                    {"polar moving", 0x296504ee2d323375ull},
                    {"detuned", 0xe727e5293b5c0426ull},
                    {"detune moving", 0xb595d40683772d55ull},
                    {"phase moving", 0x148504f01d81609dull},
                    {"through-zero off, large index", 0x15b245ebfec4aa0cull},
                    {"notes with Ini", 0xa0fe84b917ea1905ull},
                    {"notes FMLin", 0xc16c1d05eb0a5858ull},
                });
}
