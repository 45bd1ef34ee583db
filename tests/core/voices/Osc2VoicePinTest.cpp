// "Osc 2" in place of "Osc 1" in the classic voice ("Osc 2" -> "SVF" -> "Amplifier" under
// "NotePitch" in Poly16, "ADSR" on the level, "Decay" on the cutoff), rendered through the
// engine object in 256-frame blocks at 48 kHz and hashed bit for bit: held notes at different
// pitches, short notes that start and stop voices within blocks, more notes than voices, every
// waveform of both oscillators with pulse width, mix, ring modulation, detuned and synced second
// oscillators, restarts at the notes, modulated knobs, gliding and bent pitch. The table holds the
// hashes of renders made before the oscillator was tuned for speed; a render that changes by a
// single bit fails. VOICES_PRINT=1 prints the table of the current build instead.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VoicePinRig.h"

namespace {

using namespace voicepin;

const std::string kVoice = ClassicVoice("Osc2Voice", "Osc 2", "SVF", "Decay", "set Modulator1 A = 0.5\n");

// Square and triangle with a pulse width, a detuned second oscillator an octave up, mixed and
// ring modulated.
const std::string kSquareTri = kVoice + R"(set Generator1 Waveform = 1
set Generator1 Waveform2 = 2
set Generator1 PW = 0.3
set Generator1 Mix = 0.4
set Generator1 Freq2 = 0.25
set Generator1 Tune2 = 0.3
set Generator1 Ringmod = 0.3
)";

// Ramp and sine, the second hard-synced to the first a fifth and more above it, restarted by
// the notes, with a phase offset and a tuned first oscillator.
const std::string kRampSineSync = kVoice + R"(set Generator1 Waveform = 3
set Generator1 Waveform2 = 4
set Generator1 HardSync = 1
set Generator1 Trigger = 1
set Generator1 Tune = -0.2
set Generator1 Freq2 = 0.37
set Generator1 Phase = 0.3
)";

// Saw synced into a triangle and a saw synced into a square.
const std::string kTriSync = kVoice + R"(set Generator1 Waveform = 2
set Generator1 Waveform2 = 0
set Generator1 HardSync = 1
set Generator1 Freq2 = 0.6
set Generator1 Mix = -0.3
)";
const std::string kSawSquareSync = kVoice + R"(set Generator1 Waveform2 = 1
set Generator1 HardSync = 1
set Generator1 Freq2 = 0.45
set Generator1 PW = -0.5
)";

// Two saws a little apart, restarted by the notes.
const std::string kDetunedSaws = kVoice + R"(set Generator1 Tune2 = 0.1
set Generator1 Trigger = 1
set Generator1 Mix = 0.2
)";

// Saws with a phase offset (the steady run takes it off the phase every sample): "Osc 2" with a
// ramp a little above a saw, and "Osc 1" in its place.
const std::string kSawPhase = kVoice + R"(set Generator1 Phase = 0.3
set Generator1 Waveform2 = 3
set Generator1 Tune2 = 0.05
)";
const std::string kOsc1SawPhase = [] {
    std::string t = kVoice;
    t.replace(t.find("Osc 2"), 5, "Osc 1");
    return t + "set Generator1 Phase = 0.3\n";
}();

// Knobs moved by modulators: an LFO on the mix and the pulse width, the Decay on Freq2.
const std::string kModulated = kVoice + R"(box Modulator LFO
set Generator1 Waveform2 = 1
set Modulator3 Rate = 0.4
mod Modulator3 -> Generator1 Mix = 0.6
mod Modulator3 -> Generator1 PW = 0.5
mod Modulator2 -> Generator1 Freq2 = 0.3
)";

// Gliding notes.
const std::string kGlide = kVoice + "set Controller1 Porta = 0.4\n";

// One voice slot.
const std::string kMono = kVoice + "set Controller1 Mode = 0\n";

// Four held notes under a moving pitch wheel.
std::vector<Midi> Bent()
{
    std::vector<Midi> v = Held(4);
    for (int b = 10; b < 200; b += 3) {
        const int bend = 8192 + int(5000 * std::sin(b * 0.07));
        v.push_back({b, (b * 17) % kFrames, 0xE0, bend & 127, bend >> 7});
    }
    return v;
}

struct Case {
    const char* name;
    const std::string& text;
    std::vector<Midi> events;
    int blocks;
    uint64_t hash;
};

TEST(Osc2VoicePins, RendersBitForBitAsBefore)
{
    const Case cases[] = {
        {"default/held1", kVoice, Held(1), 200, 0xa639b4edf1cabd17ull},
        {"default/held8", kVoice, Held(8), 200, 0x8626aa13083fe71bull},
        {"default/held16", kVoice, Held(16), 200, 0x9f9c557d5d60b963ull},
        {"default/staccato", kVoice, Staccato(), 400, 0x5470c8b3dfb45567ull},
        {"default/crowd", kVoice, Crowd(), 200, 0xc3df2bc283fe52ffull},
        {"default/bent", kVoice, Bent(), 200, 0x586d295dc3cad617ull},
        {"square_tri/held8", kSquareTri, Held(8), 200, 0x338b332127ffac57ull},
        {"square_tri/staccato", kSquareTri, Staccato(), 400, 0x5462df6cd71c5ad7ull},
        {"ramp_sine_sync/held8", kRampSineSync, Held(8), 200, 0x2e176d1fc0f7bdcfull},
        {"ramp_sine_sync/staccato", kRampSineSync, Staccato(), 400, 0x040834740a999107ull},
        {"tri_sync/held16", kTriSync, Held(16), 200, 0x5785acbb8d253fffull},
        {"saw_square_sync/held8", kSawSquareSync, Held(8), 200, 0x0ffdf5803a9e0f17ull},
        {"saw_square_sync/bent", kSawSquareSync, Bent(), 200, 0x909b91b053b81193ull},
        {"detuned_saws/staccato", kDetunedSaws, Staccato(), 400, 0x421f78994b4531efull},
        {"detuned_saws/held16", kDetunedSaws, Held(16), 200, 0xebed4f7071a2962bull},
        {"saw_phase/held8", kSawPhase, Held(8), 200, 0x8deffd057fd4f36full},
        {"saw_phase/staccato", kSawPhase, Staccato(), 400, 0x21c4de383caf930bull},
        {"osc1_saw_phase/held8", kOsc1SawPhase, Held(8), 200, 0xdc6674edb07b039full},
        {"modulated/held8", kModulated, Held(8), 200, 0xb8c3ef65c624fecfull},
        {"modulated/staccato", kModulated, Staccato(), 400, 0x1121d2558fd7c7cbull},
        {"glide/staccato", kGlide, Staccato(), 400, 0x9b14067c910b3a73ull},
        {"mono/staccato", kMono, Staccato(), 400, 0x7c8410cace64fdf3ull},
    };
    const bool print = std::getenv("VOICES_PRINT") != nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PinRender r = RenderPin(c.text, c.events, c.blocks);
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_GT(r.peak, 0.01);   // a hash of silence would pin nothing
        if (print)
            std::printf("%-26s peak %.4f hash 0x%016" PRIx64 "ull\n", c.name, r.peak, r.hash);
        else
            EXPECT_EQ(r.hash, c.hash) << std::hex << "0x" << r.hash;
    }
}

}   // namespace
