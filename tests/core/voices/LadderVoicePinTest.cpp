// The ladder filters ("Moog", "Moog2", "Acid") in a Poly16 voice, rendered through the engine
// object the way a shell drives it (256-frame blocks at 48 kHz) and hashed bit for bit: the
// classic voice ("Osc 1" -> filter -> "Amplifier" under "NotePitch", "ADSR" on the level,
// "Decay" on the cutoff) with the filter swapped, with 1, 8 and 16 held notes at different
// pitches, a staccato pattern (voices starting and stopping within blocks), a cutoff moved by an
// LFO all the time, every mode and type, key tracking and saturation. The table holds the hashes
// of renders made before the ladder kernels were tuned for speed; a single changed bit fails.
//
// VOICES_PRINT=1 prints the table of the current build instead of checking it.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VoicePinRig.h"

namespace {

using namespace voicepin;

// The classic voice with the given filter and extra lines.
std::string Voice(const char* filter, const char* extra)
{
    return ClassicVoice("Ladder", "Osc 1", filter, "Decay", "set Modulator1 A = 0.5\n") + extra;
}

struct Case {
    std::string name;
    const char* filter;
    std::string extra;
    std::vector<Midi> notes;
    int blocks;
    uint64_t hash;
};

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    // The same rows for each ladder, its hashes in the order of the rows.
    struct Kind {
        const char* filter;
        int modes;
        uint64_t hashes[12];
    };
    const Kind kinds[] = {
        {"Moog2",
         4,
         {0x5b4629e97d206fa7ull, 0x925e4e6bda307597ull, 0x72a39f6d6f638867ull, 0x8c0cddda868252cbull,
          0xc9c077df07fec267ull, 0x55a2cd0bcfd3c9fbull, 0x26aa85e076e4e7afull, 0x11cafdb08cff6aefull,
          0x9b57bc879ed500fbull, 0xd0a8b0abcac9c363ull, 0xc2b75c087b08e2cbull, 0x20fc63dcd4740d87ull}},
        {"Acid",
         2,
         {0x3a9f9270eb3cb853ull, 0xe93c9db71e288a63ull, 0x4ed26d011e3da0f7ull, 0x0106e2200d27ff5full,
          0x585cd69670285363ull, 0x06ce2b967ecfed7full, 0x6a4c93780f0a518bull, 0x666e2aa09fbae6f7ull,
          0xca881fb99f36adbbull}},
        {"Moog",
         4,
         {0x986d526d83ac5307ull, 0x2d0e167251b2e5e7ull, 0x8ee8f7585ef1c9dfull, 0x7889f90a7967dd5bull,
          0xacd6696b41adf0f3ull, 0x95bb5f26202ac393ull, 0x228edf62b8193477ull, 0x54f0600667c6b19bull,
          0xbc8ecd962316e2d7ull, 0x40282a152b9a708full, 0x618aa4a6a17b7477ull, 0x95e978912077b733ull}},
    };
    for (const Kind& k : kinds) {
        const std::string f = k.filter;
        int row = 0;
        auto add = [&](const char* name, std::string extra, std::vector<Midi> notes, int blocks) {
            cases.push_back({f + "/" + name, k.filter, std::move(extra), std::move(notes), blocks, k.hashes[row++]});
        };
        add("held1", "", Held(1), 200);
        add("held8", "", Held(8), 200);
        add("held16", "", Held(16), 200);
        add("staccato", "", Staccato(), 400);
        add("moving_held8", kMovingCutoff, Held(8), 200);
        add("moving_staccato", kMovingCutoff, Staccato(), 400);
        add("highpass_sat", "set Filter1 Mode = 1\nset Filter1 Sat = 0.4\nset Filter1 Drive = 0.3\n", Held(6), 200);
        add("type1_reso_kybd", "set Filter1 Type = 1\nset Filter1 Reso = 0.9\nset Filter1 Kybd = -0.7\n", Held(6), 200);
        add("reso_sat_staccato", "set Filter1 Reso = 0.5\nset Filter1 Sat = 0.2\nset Modulator2 Decay = 0.9\n",
            Staccato(), 400);
        if (k.modes == 4) {
            add("bandpass", "set Filter1 Mode = 2\nset Filter1 Reso = 0.7\nset Filter1 Kybd = 0.5\n", Held(8), 200);
            add("notch_type1", "set Filter1 Mode = 3\nset Filter1 Type = 1\n", Held(8), 200);
            add("bandpass_staccato", "set Filter1 Mode = 2\nset Modulator2 Decay = 0.9\n", Staccato(), 400);
        }
    }
    return cases;
}

TEST(LadderVoicePin, RendersBitForBitAsBefore)
{
    const bool print = std::getenv("VOICES_PRINT") != nullptr;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const PinRender r = RenderPin(Voice(c.filter, c.extra.c_str()), c.notes, c.blocks);
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_GT(r.peak, 0.01);   // a hash of silence would pin nothing
        if (print)
            std::printf("0x%016" PRIx64 "ull,   // %-28s peak %.4f\n", r.hash, c.name.c_str(), r.peak);
        else
            EXPECT_EQ(r.hash, c.hash) << std::hex << "0x" << r.hash;
    }
}

}   // namespace
