// Renders of "Compressor", "MultiComp", "Limiter", "Maximizer", "Boost", "PanSpread",
// "Distortion" and "BitShuffle" pinned bit for bit:
// steady knobs, knobs changed between blocks (the ramps move), knobs modulated by mono and
// two-channel sources every sample, both detector modes, links, side-chain, solo, one and two
// stages, both corner maps. Each case hashes both output channels over 60 blocks at 48 kHz;
// the compressors and the limiter render once with the engine's level tables built (as in an
// engine) and once without them (their entries computed).
// The tables were taken from renders before the render loops were tuned for speed: a change
// of a single bit fails. RENDER_HASH_PRINT=1 prints the current build's tables.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "Box.h"
#include "Instrument.h"
#include "Machine.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "RenderHash.h"
#include "Tables.h"
#include "modules/effects-dynamics/BitMangler.h"
#include "modules/effects-dynamics/Boost.h"
#include "modules/effects-dynamics/Compressor.h"
#include "modules/effects-dynamics/Distortion.h"
#include "modules/effects-dynamics/Limiter.h"
#include "modules/effects-dynamics/Maximizer.h"
#include "modules/effects-dynamics/MultiComp.h"
#include "modules/effects-dynamics/StereoEnhancer.h"

using testsupport::CHashModSource;
using testsupport::ModuleHarness;
using testsupport::NamedHash;
using testsupport::RenderHash;
using testsupport::Signal;

namespace {

constexpr int kRate = 48000;
// RenderCase splits this count in two, 60 / 3 = 20 blocks before a case's change and 60 - 20 = 40
// after it. Taking the second part as the remainder keeps the total at kBlocks even for a count
// that 3 does not divide. Changing it, or the rate, changes the audio that is hashed and so
// outdates the tables below.
constexpr int kBlocks = 60;

// Modulation sources of one render, each in a box of its own, let go of when it ends.
class Mods {
public:
    // The harness is kept by reference, so it has to outlive this object; RenderCase ensures that
    // by declaring its Mods after the harness.
    explicit Mods(ModuleHarness& h) : m_H(h) {}
    // Detaches each parameter before the members go, because the parameters belong to the module,
    // which is still alive here, and would otherwise keep pointers to boxes and sources about to
    // be freed.
    ~Mods()
    {
        for (CParam* p : m_Params) p->SetModSource(-1, nullptr, 0.0f);
    }
    // Builds a source, wraps it in a box and connects it to slot 0 of the parameter. The count is
    // set to 1 and the slot is fixed, so this is meant to be called once per parameter in a
    // render.
    void Add(CParam* p, double hz, float depth, float noise, bool stereo, float amount = 1.0f)
    {
        // A fatal assertion leaves only this function: the failure is recorded and the case still
        // renders, without this modulation. It also requires the function to return void.
        ASSERT_NE(p, nullptr);
        // The last argument follows from how many sources exist already: 3 for the first, 80 for
        // the second, 157 for the third. The order of the Add calls is therefore part of a case,
        // and reordering them gives a parameter a different source.
        auto src = std::make_unique<CHashModSource>(hz, 0.0f, depth, noise, stereo, (double)kRate,
                                                    (uint32_t)(m_Sources.size() * 77 + 3));
        src->m_pInstrument = m_H.Patch();
        auto box = std::make_unique<CBox>();
        // The box gets a raw pointer while the unique_ptr still holds the source. Moving the
        // unique_ptr into the vector later, or growing the vector, does not move the source
        // itself, so the pointer stays good; the same goes for the box pointer given to the
        // parameter.
        box->m_pMachine = src.get();
        p->m_iSourceCount = 1;
        p->SetModSource(0, box.get(), amount);
        m_Params.push_back(p);
        m_Sources.push_back(std::move(src));
        m_Boxes.push_back(std::move(box));
    }
    // Looks the parameter up by name and leaves the amount at 1. The harness passed in should be
    // the one this object was built with, since the sources are put into that one's patch. A name
    // that yields null is reported by the assertion in the other overload.
    void Add(ModuleHarness& h, const char* name, double hz, float depth, float noise, bool stereo)
    {
        Add(h.Param(name), hz, depth, noise, stereo);
    }

private:
    ModuleHarness& m_H;
    std::vector<CParam*> m_Params;
    // Members are destroyed in reverse order of declaration, so the boxes go before the sources
    // they point to. Keep the two vectors in this order.
    std::vector<std::unique_ptr<CHashModSource>> m_Sources;
    std::vector<std::unique_ptr<CBox>> m_Boxes;
};

// One render, described as data. The module is made by a function rather than stored, so that each
// render starts from a fresh one; the compressor and limiter lists are rendered twice from the
// same cases. The name is a plain pointer and needs a string that outlives the case, such as a
// literal.
struct Case {
    const char* name;
    std::function<CMachine*()> make;
    int channels;
    Signal left, right;
    // Settings and modulation before the render; `change` runs after the first third.
    std::function<void(ModuleHarness&, Mods&)> setup;
    // Gets no Mods, so it can move knobs but modulation has to be connected in setup. Both
    // functions may be null, and RenderCase then skips them.
    std::function<void(ModuleHarness&)> change;
};

// Renders one case and returns its hash. Channel count, input and setup are all in place before
// the first block, and the change falls between two Render calls, so it takes effect at a block
// boundary with the module's state carried over.
uint64_t RenderCase(const Case& c)
{
    ModuleHarness h(c.make(), kRate);
    h.Module()->m_iChannels = c.channels;
    h.SetInput(c.left, c.right);
    // Declared after the harness so that it is destroyed first, while the parameters it has to
    // detach still exist.
    Mods mods(h);
    if (c.setup) c.setup(h, mods);
    h.Render(kBlocks / 3);
    if (c.change) c.change(h);
    h.Render(kBlocks - kBlocks / 3);
    RenderHash hash;
    // Left and then right feed one running hash, so a mismatch names the case but not the channel
    // or the block. A mono case hashes the left side only, although the harness is given an input
    // for both.
    hash.Add(h.Left());
    if (c.channels == 2) hash.Add(h.Right());
    return hash.Value();
}

// Returns the hashes in the order of the cases, each under its case's name. The expected tables
// below list the same names in the same order, so a new case needs its row at the matching place.
std::vector<NamedHash> RenderAll(const std::vector<Case>& cases)
{
    std::vector<NamedHash> got;
    for (const Case& c : cases) got.push_back({c.name, RenderCase(c)});
    return got;
}

// Loud noise with a slow swell (a burst after silence), a sine on the other side.
const Signal kLoudL = Signal::Noise(0.9f, 11);
const Signal kLoudR = Signal::Sine(220.0, 0.7f);
// Noise at 0.05 against the 0.9 of kLoudL, a factor of 18 or about 25 dB lower. It gives the
// level-dependent modules a quiet side.
const Signal kSoftL = Signal::Noise(0.05f, 12);
const Signal kBurst = Signal::Burst(9000, 20000, 1000.0, 0.95f);

// The engine's level tables for a scope (the engine builds them before anything renders; a
// module outside an engine computes their entries).
class TablesBuilt {
public:
    // Remembers whether the tables were there already. Only tables built by this object are freed
    // by its destructor, so a scope nested in another, or entered after something else built them,
    // leaves them in place.
    TablesBuilt() : m_bWas(g_LookupTables.IsBuilt())
    {
        if (!m_bWas) g_LookupTables.Build();
    }
    ~TablesBuilt()
    {
        if (!m_bWas) g_LookupTables.Free();
    }

private:
    bool m_bWas;
};

// The renders of the cases match the table both with the engine's level tables computed per
// entry and with them built.
void CheckWithAndWithoutTables(const std::vector<Case>& cases, const std::vector<NamedHash>& expected)
{
    // This pass has to come before the tables object is made, since that one holds the tables
    // until the function returns. Both passes are checked against the same expected list, so an
    // entry computed on the fly has to lead to the same hash as one read from a table.
    CheckHashes(RenderAll(cases), expected);
    const TablesBuilt tables;
    CheckHashes(RenderAll(cases), expected);
}

// Gives each module class a plain function that fits Case::make. Every call returns a new object,
// which RenderCase hands straight to its harness.
template <class M>
CMachine* Make()
{
    return new M;
}

}   // namespace

TEST(DynamicsRenderHashes, Compressor)
{
    const std::vector<Case> cases = {
        {"rms defaults", Make<CCompressor>, 2, kLoudL, kLoudR, nullptr, nullptr},
        {"peak mono", Make<CCompressor>, 1, kLoudL, kLoudL,
         [](ModuleHarness& h, Mods&) {
             // The peak cases select their detector with "Mode" 0; the rms cases leave "Mode" at
             // its default, so a change of that default would show up in their hashes.
             h.Set("Mode", 0.0f);
             h.Set("Ratio", 0.8f);
         },
         nullptr},
        {"rms knobs changed", Make<CCompressor>, 2, kBurst, kSoftL,
         [](ModuleHarness& h, Mods&) {
             h.Set("Monitor", 1.0f);
             h.Set("Gain", 0.4f);
         },
         [](ModuleHarness& h) {
             // Five knobs jump at once after 20 blocks with the burst as input, so the hash covers
             // the way from the old values to the new ones as well as the settled sound.
             h.Set("Thres", 0.1f);
             h.Set("Knee", 0.2f);
             h.Set("Attack", 0.02f);
             h.Set("Release", 0.7f);
             h.Set("Ratio", 0.9f);
         }},
        {"rms all modulated", Make<CCompressor>, 2, kLoudL, kLoudR,
         [](ModuleHarness& h, Mods& m) {
             for (const char* p : {"Attack", "Release", "Ratio", "Thres", "Gain", "Knee", "Mix"})
                 m.Add(h, p, 3.0, 0.3f, 0.05f, false);
         },
         nullptr},
        {"peak all modulated", Make<CCompressor>, 2, kLoudL, kLoudR,
         [](ModuleHarness& h, Mods& m) {
             h.Set("Mode", 0.0f);
             for (const char* p : {"Attack", "Release", "Ratio", "Thres", "Gain", "Knee"})
                 m.Add(h, p, 2.0, 0.2f, 0.0f, false);
         },
         nullptr},
        {"side-chain", Make<CCompressor>, 2, kSoftL, kSoftL,
         [](ModuleHarness& h, Mods& m) {
             h.Set("Mix", 0.6f);
             // Here the source is the side-chain signal rather than a slow control: 1000 Hz at
             // depth 0.9, against input noise of only 0.05. The two are far enough apart that a
             // detector listening to the input instead would give another result.
             m.Add(h, "Sidechain", 1000.0, 0.9f, 0.0f, false);
         },
         nullptr},
        {"long times", Make<CCompressor>, 2, kBurst, kBurst,
         [](ModuleHarness& h, Mods&) {
             // Only the range index changes and the knob keeps its default value, so the case
             // depends on how each range maps the same position to a time.
             h.Param("Attack")->m_iRangeIndex = 7;
             h.Param("Release")->m_iRangeIndex = 6;
         },
         nullptr},
    };
    CheckWithAndWithoutTables(cases,
                              {
                                  {"rms defaults", 0x925aa017ffe9edecull, 0xd110e5890e3e81e6ull},
                                  {"peak mono", 0x29364ec18ef70b43ull},
                                  {"rms knobs changed", 0x82175100bfcf17efull},
                                  {"rms all modulated", 0x7fa67d6295ff9979ull, 0x17f2f06cad90e596ull},
                                  {"peak all modulated", 0x1c518844005722efull},
                                  {"side-chain", 0x7cfdbe4c4667e681ull, 0x5da1661a3b02b2d1ull},
                                  {"long times", 0x1dba6e78a1880b69ull},
                              });
}

TEST(DynamicsRenderHashes, MultiComp)
{
    // Reaches a band's own parameter by band number, 0 to 2, and by the class's index constants,
    // as the names used with Set cover only the shared ones. The cases copy this lambda into their
    // own closures, so they hold no reference to it.
    auto band = [](ModuleHarness& h, int b, int j) { return static_cast<CMultiComp*>(h.Module())->m_pBand[b][j]; };
    const std::vector<Case> cases = {
        {"rms defaults", Make<CMultiComp>, 2, kLoudL, kLoudR, nullptr, nullptr},
        {"peak linked mono", Make<CMultiComp>, 1, kLoudL, kLoudL,
         [](ModuleHarness& h, Mods&) {
             h.Set("Mode", 0.0f);
             h.Set("Link", 1.0f);
         },
         nullptr},
        {"rms linked", Make<CMultiComp>, 2, kBurst, kLoudR, [](ModuleHarness& h, Mods&) { h.Set("Link", 1.0f); },
         nullptr},
        {"knobs changed", Make<CMultiComp>, 2, kLoudL, kLoudR, nullptr,
         [band](ModuleHarness& h) {
             h.Set("Low", 0.5f);
             h.Set("High", -0.3f);
             h.Set("Gain", 0.2f);
             h.Set("Freq1", 0.3f);
             h.Set("Freq2", 0.7f);
             h.Set("Amount", 0.8f);
             // The thresholds come out as 0.2, 0.3 and 0.4 for bands 0, 1 and 2. As they differ,
             // mixing up two bands would alter the render; ratio and make-up are the same for all
             // three.
             for (int b = 0; b < 3; b++) {
                 band(h, b, CMultiComp::kThres)->SetValue(0.2f + 0.1f * (float)b);
                 band(h, b, CMultiComp::kRatio)->SetValue(0.8f);
                 band(h, b, CMultiComp::kMakeUp)->SetValue(0.3f);
             }
         }},
        {"bands muted and bypassed", Make<CMultiComp>, 2, kLoudL, kLoudR,
         [band](ModuleHarness& h, Mods&) {
             // Bands 0 and 2 get two different toggle states and band 1 keeps its default, so a
             // single render mixes differently treated bands.
             band(h, 0, CMultiComp::kToggle)->SetValue(1.0f);
             band(h, 2, CMultiComp::kToggle)->SetValue(2.0f);
         },
         nullptr},
        {"solo", Make<CMultiComp>, 2, kLoudL, kLoudR,
         [](ModuleHarness& h, Mods&) {
             h.Set("Solo", 1.0f);
             h.Set("Band", 1.0f);
         },
         nullptr},
        {"all modulated", Make<CMultiComp>, 2, kLoudL, kLoudR,
         [band](ModuleHarness& h, Mods& m) {
             for (const char* p : {"Low", "Mid", "High", "Gain", "Freq1", "Freq2", "Amount"})
                 m.Add(h, p, 2.0, 0.2f, 0.02f, false);
             // The loop stops before kToggle, so the switch itself is not modulated. It relies on
             // the continuous parameters having the indices below kToggle: one inserted there
             // would join this case and change its hash.
             for (int b = 0; b < 3; b++)
                 for (int j = 0; j < CMultiComp::kToggle; j++) m.Add(band(h, b, j), 1.5, 0.2f, 0.0f, false);
         },
         nullptr},
    };
    CheckWithAndWithoutTables(cases,
                              {
                                  {"rms defaults", 0xc7112a77daca1bd3ull, 0x7b62b20d2281ccdcull},
                                  {"peak linked mono", 0xaeed4403b3dc81f5ull},
                                  {"rms linked", 0xfb9896ac2c85ccbbull, 0x0659b3c2d4f39ed1ull},
                                  {"knobs changed", 0x9feeafa9f3c0d6f8ull, 0x459ff6123726eb47ull},
                                  {"bands muted and bypassed", 0x284c7bbe5192928dull, 0xef376f883a08f6cfull},
                                  {"solo", 0x5e16f362a9bcba2full, 0xc8f07b24a475581dull},
                                  {"all modulated", 0x06c53a2f47f97f2full, 0x60d4c51248d30ab9ull},
                              });
}

TEST(DynamicsRenderHashes, Limiter)
{
    const std::vector<Case> cases = {
        {"defaults", Make<CLimiter>, 2, kLoudL, kLoudR, nullptr, nullptr},
        {"linked", Make<CLimiter>, 2, kLoudL, kSoftL, [](ModuleHarness& h, Mods&) { h.Set("Link", 1.0f); },
         [](ModuleHarness& h) {
             // The inputs are loud on the left and quiet on the right, so with "Link" on the hash
             // depends on how the two levels are combined, both before and after threshold and
             // knee move.
             h.Set("Thres", 0.3f);
             h.Set("Knee", 0.9f);
         }},
        {"times modulated", Make<CLimiter>, 2, kBurst, kLoudR,
         [](ModuleHarness& h, Mods& m) {
             h.Set("Monitor", 1.0f);
             // Only the two times are modulated, and the left input is the burst, whose start and
             // end bring both attack and release into play.
             m.Add(h, "Attack", 2.0, 0.1f, 0.01f, false);
             m.Add(h, "Release", 3.0, 0.3f, 0.0f, false);
         },
         nullptr},
    };
    CheckWithAndWithoutTables(cases,
                              {
                                  {"defaults", 0x0cf00b4b88e8147full},
                                  {"linked", 0xee041eb45c245429ull},
                                  {"times modulated", 0x569d7c5896092917ull},
                              });
}

TEST(DynamicsRenderHashes, Maximizer)
{
    // Writes the right value after SetValue, so the pair ends up as intended whatever SetValue
    // does to m_fValue2. For example, split(h, "LowC", 0.2f, 0.9f) leaves 0.9 as the right
    // channel's value.
    auto split = [](ModuleHarness& h, const char* name, float left, float right) {
        CParam* p = h.Param(name);
        p->SetValue(left);
        p->m_fValue2 = right;
    };
    const std::vector<Case> cases = {
        {"shared", Make<CMaximizer>, 2, kLoudL, kLoudR,
         [](ModuleHarness& h, Mods&) {
             h.Set("LowC", 0.3f);
             h.Set("Process", 0.3f);
             h.Set("Peak", 0.3f);
         },
         [](ModuleHarness& h) {
             h.Set("LowC", 0.7f);
             h.Set("Amount", 0.6f);
         }},
        {"mono", Make<CMaximizer>, 1, kBurst, kBurst,
         [](ModuleHarness& h, Mods&) {
             h.Set("Process", 0.8f);
             h.Set("Peak", 1.0f);
         },
         nullptr},
        {"split values", Make<CMaximizer>, 2, kLoudL, kLoudR,
         [split](ModuleHarness& h, Mods&) {
             // "LowC" and "Peak" differ between the channels from the first block, while "Amount"
             // is split only after 20 blocks, so the render also covers values that part while it
             // is running.
             split(h, "LowC", 0.2f, 0.9f);
             split(h, "Peak", 0.5f, 0.1f);
         },
         [split](ModuleHarness& h) { split(h, "Amount", 0.7f, 0.4f); }},
        {"mono source", Make<CMaximizer>, 2, kLoudL, kLoudR,
         [](ModuleHarness& h, Mods& m) {
             h.Set("Process", 0.4f);
             // The source is mono on a stereo output and the other knobs are steady, in contrast
             // to the next case, where two-channel sources drive all four parameters and the right
             // channel needs values of its own.
             m.Add(h, "Peak", 2.0, 0.3f, 0.01f, false);
         },
         nullptr},
        {"stereo sources", Make<CMaximizer>, 2, kLoudL, kLoudR,
         [](ModuleHarness& h, Mods& m) {
             for (const char* p : {"Amount", "LowC", "Process", "Peak"}) m.Add(h, p, 3.0, 0.3f, 0.02f, true);
         },
         nullptr},
    };
    CheckHashes(RenderAll(cases),
                {
                    {"shared", 0xf536cf73774dcbdfull},
                    {"mono", 0x20ea22087fe1b2cbull},
                    {"split values", 0xb6b0abfcf5fd90bdull},
                    {"mono source", 0x59bf6d0d9ac280baull},
                    {"stereo sources", 0x6885ca7cf69b991full},
                });
}

TEST(DynamicsRenderHashes, Boost)
{
    const std::vector<Case> cases = {
        {"defaults", Make<CBoostFilter>, 2, kLoudL, kLoudR, nullptr, nullptr},
        {"one stage digital", Make<CBoostFilter>, 2, kLoudL, kLoudR,
         [](ModuleHarness& h, Mods&) {
             h.Set("Type", 0.0f);
             h.Set("Analog", 0.0f);
         },
         nullptr},
        {"knobs changed, parabolic", Make<CBoostFilter>, 1, kLoudL, kLoudL,
         [](ModuleHarness& h, Mods&) {
             // The range index selects the other corner map and is set before the render. The
             // change below then moves "Low" and "High" to 0.8 and 0.1, so the new corners are
             // worked out through that map too.
             h.Param("Low")->m_iRangeIndex = 1;
             h.Param("High")->m_iRangeIndex = 1;
         },
         [](ModuleHarness& h) {
             h.Set("Boost", 0.6f);
             h.Set("Tune", 0.2f);
             h.Set("Low", 0.8f);
             h.Set("High", 0.1f);
         }},
        {"all modulated", Make<CBoostFilter>, 2, kLoudL, kLoudR,
         [](ModuleHarness& h, Mods& m) {
             for (const char* p : {"Boost", "Tune", "Low", "High"}) m.Add(h, p, 3.0, 0.3f, 0.02f, false);
         },
         nullptr},
        {"stereo tone", Make<CBoostFilter>, 2, kLoudL, kLoudR,
         [](ModuleHarness& h, Mods& m) { m.Add(h, "Tune", 2.0, 0.4f, 0.0f, true); }, nullptr},
    };
    CheckHashes(RenderAll(cases),
                {
                    {"defaults", 0xdefe5b50523b0a4eull},
                    {"one stage digital", 0xe9f8a4664695ae2full},
                    {"knobs changed, parabolic", 0xc5eac4fad6772ad1ull},
                    {"all modulated", 0xd97d219a0cbd55e1ull},
                    {"stereo tone", 0x5c7b1f230a2f30b9ull},
                });
}

TEST(DynamicsRenderHashes, PanSpread)
{
    const std::vector<Case> cases = {
        {"defaults", Make<CStereoEnhancer>, 2, kLoudL, kLoudR, nullptr, nullptr},
        {"knobs changed", Make<CStereoEnhancer>, 2, kLoudL, kLoudR,
         [](ModuleHarness& h, Mods&) {
             h.Set("Low", 0.3f);
             h.Set("Hi", 1.7f);
         },
         [](ModuleHarness& h) {
             // "Low" passes the bend of the width map. With Expected from the PanSpread test, 1.5
             // at "Amount" 0.4 gives (0.6 + 0.6) / 2 = 0.6, above the bend at 0.5, so the width is
             // 3 * 0.6 - 1 = 0.8. The earlier 0.3 lies below the bend at any "Amount" from 0 to 1.
             h.Set("Freq", 0.8f);
             h.Set("Amount", 0.4f);
             h.Set("Low", 1.5f);
         }},
        {"all modulated", Make<CStereoEnhancer>, 2, kLoudL, kBurst,
         [](ModuleHarness& h, Mods& m) {
             // Mono and two-channel sources are mixed on purpose of coverage: "Low" and "Freq"
             // move both sides alike, while "Hi" and "Amount" get a source with two channels.
             m.Add(h, "Low", 2.0, 0.4f, 0.02f, false);
             m.Add(h, "Hi", 3.0, 0.5f, 0.0f, true);
             m.Add(h, "Freq", 1.5, 0.3f, 0.01f, false);
             m.Add(h, "Amount", 4.0, 0.2f, 0.0f, true);
         },
         nullptr},
        {"one modulated, low only", Make<CStereoEnhancer>, 2, kSoftL, kLoudR,
         [](ModuleHarness& h, Mods& m) {
             // Mode 1 keeps the low band only, so what is hashed is the lowpass output with its
             // crossover moving while the other settings stand still.
             h.Set("Mode", 1.0f);
             m.Add(h, "Freq", 5.0, 0.25f, 0.0f, false);
         },
         nullptr},
    };
    CheckHashes(RenderAll(cases),
                {
                    {"defaults", 0x41709dbacbf38a09ull},
                    {"knobs changed", 0xbaf45f36e1bb831full},
                    {"all modulated", 0x66cadcf0a6715397ull},
                    {"one modulated, low only", 0xe13ddf5cf8ebc0a7ull},
                });
}

TEST(DynamicsRenderHashes, Distortion)
{
    std::vector<Case> cases;
    // Case::name only points to its text, so the names are literals in a static array instead of
    // strings built inside the loop, which would be gone by the time the cases run.
    static const char* const kTypes[9] = {"type 0", "type 1", "type 2", "type 3", "type 4",
                                          "type 5", "type 6", "type 7", "type 8"};
    for (int t = 0; t < 9; t++)
        cases.push_back({kTypes[t], Make<CDistortion>, 2, kLoudL, kLoudR,
                         [t](ModuleHarness& h, Mods&) {
                             // The type number is captured by value because this runs in
                             // RenderAll, after the loop has ended and its variable no longer
                             // exists. The other settings are the same for all nine types, so
                             // their renders differ by the type alone.
                             h.Set("DistType", (float)t);
                             h.Set("Drive", 0.6f);
                             h.Set("Bits", 0.4f);
                             h.Set("Rate", 0.7f);
                         },
                         [](ModuleHarness& h) {
                             h.Set("Drive", 0.3f);
                             h.Set("Amount", 0.7f);
                         }});
    cases.push_back({"all modulated, hq", Make<CDistortion>, 2, kBurst, kLoudR,
                     [](ModuleHarness& h, Mods& m) {
                         h.Set("DistType", 3.0f);
                         h.Set("HQ", 1.0f);
                         m.Add(h, "Drive", 2.0, 0.3f, 0.01f, true);
                         m.Add(h, "Amount", 3.0, 0.3f, 0.0f, false);
                         m.Add(h, "Bits", 1.5, 0.3f, 0.02f, true);
                         m.Add(h, "Rate", 2.5, 0.2f, 0.0f, false);
                         // The output parameter is taken from the module directly, through the Add
                         // overload that accepts a pointer. It is the fifth source of this render,
                         // so its last argument is 4 * 77 + 3 = 311.
                         m.Add(h.Module()->m_pOut, 4.0, 0.2f, 0.0f, false);
                     },
                     nullptr});
    cases.push_back({"mono, out modulated", Make<CDistortion>, 1, kLoudL, kLoudL,
                     [](ModuleHarness& h, Mods& m) {
                         h.Set("DistType", 6.0f);
                         h.Set("Drive", 0.8f);
                         m.Add(h.Module()->m_pOut, 2.0, 0.3f, 0.0f, false);
                     },
                     nullptr});
    CheckHashes(RenderAll(cases),
                {
                    {"type 0", 0xa2f6c0d72d44c926ull},
                    {"type 1", 0x032245d401638fe7ull},
                    {"type 2", 0x2b8bf8a8e26f623aull},
                    {"type 3", 0xc23a2b8675012202ull},
                    {"type 4", 0x71e6de364235df90ull},
                    {"type 5", 0x736fac111411ff7eull},
                    {"type 6", 0x59efebf475fa1b28ull},
                    {"type 7", 0x18dff697878a777full},
                    {"type 8", 0x189cd22632099126ull},
                    {"all modulated, hq", 0xaba30e0f7bcd31ebull},
                    {"mono, out modulated", 0xb98807e12f8457f8ull},
                });
}

// Without dither (the dither generator is the process's, so its renders depend on what ran
// before).
TEST(DynamicsRenderHashes, BitShuffle)
{
    // No case here touches a dither setting, and a new one should not either, or its hash would
    // depend on which tests ran earlier in the process.
    const std::vector<Case> cases = {
        {"steady", Make<CBitMangler>, 2, kLoudL, kLoudR, [](ModuleHarness& h, Mods&) { h.Set("Bits", 0.3f); }, nullptr},
        {"knobs changed", Make<CBitMangler>, 2, kLoudL, kLoudR, nullptr,
         [](ModuleHarness& h) {
             // The first 20 blocks run on the defaults, so this case pins them as well as the move
             // to the new values, among them a "Gain" above 1.
             h.Set("Bits", 0.2f);
             h.Set("Amount", 0.6f);
             h.Set("Gain", 1.4f);
         }},
        {"all modulated", Make<CBitMangler>, 2, kBurst, kLoudR,
         [](ModuleHarness& h, Mods& m) {
             m.Add(h, "Bits", 2.0, 0.3f, 0.01f, false);
             m.Add(h, "Amount", 3.0, 0.3f, 0.0f, false);
             m.Add(h, "Gain", 1.5, 0.4f, 0.0f, false);
             m.Add(h.Module()->m_pOut, 4.0, 0.2f, 0.0f, false);
         },
         nullptr},
        {"mono", Make<CBitMangler>, 1, kSoftL, kSoftL, [](ModuleHarness& h, Mods&) { h.Set("Gain", 2.0f); }, nullptr},
    };
    CheckHashes(RenderAll(cases),
                {
                    {"steady", 0x356d673c17b5ad6bull},
                    {"knobs changed", 0x186cd100bad7e504ull},
                    {"all modulated", 0x9b73e3d95d3315b3ull},
                    {"mono", 0xd1061f90120cf64full},
                });
}
