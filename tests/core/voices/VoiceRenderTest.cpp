// Whole programs rendered through the engine object the way a shell drives it (256-frame
// blocks at 48 kHz, notes queued with their offsets), and hashed bit for bit. The table holds
// the hashes of renders made before the voice loop and the classic voice's modules were
// tuned for speed: every program of the project's banks with a few notes, and the classic
// voice ("Osc 1" -> "SVF" -> "Amplifier" under "NotePitch" in Poly16, "ADSR" on the level,
// "Decay" on the cutoff) with 1, 8 and 16 held notes, a staccato pattern and more notes than
// voices. A render that changes by a single bit fails. The compressor programs read the
// processor's reciprocal-square-root estimate, which differs between AMD and Intel processors:
// they have a hash for each.
//
// VOICES_PRINT=1 prints the table of the current build instead of checking it.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VoicePinRig.h"

namespace {

using namespace voicepin;

// The classic voice in Poly16.
const std::string kClassicVoice = ClassicVoice("Classic", "Osc 1", "SVF", "Decay", "set Modulator1 A = 0.5\n");

// The classic voice with other shapes: square wave restarted by the notes, saturated and key
// tracked filter, linear ADSR, looping Decay, a stereo Amplifier with panorama.
const std::string kVariantA = std::string(kClassicVoice) + R"(set Generator1 Waveform = 1
set Generator1 Trigger = 1
set Filter1 Sat = 0.4
set Filter1 Drive = 0.3
set Filter1 Kybd = 0.5
set Modulator1 Curve = 0
set Modulator2 Loop = 0.2
stereo Amplifier1
set Amplifier1 Pan = 0.3
set Amplifier1 Panorama = 1
)";

// Log ADSR without click smoothing, a squared Decay, no declicking, punch on the level.
const std::string kVariantB = std::string(kClassicVoice) + R"(set Modulator1 Curve = 2
set Modulator1 Clk = 1
set Modulator2 Waveform = 2
set Amplifier1 Declick = 0
set Amplifier1 Punch = 0.5
set Generator1 Waveform = 4
)";

// Four-pole filter whose cutoff follows the key (each voice at its own cutoff), resonant, with
// an LFO moving the cutoff all the time on top of the Decay.
const std::string kVariantC = kClassicVoice + kMovingCutoff;

// Band-pass filter, key tracked, with a long Decay on the cutoff and a saturated stage.
const std::string kVariantD = std::string(kClassicVoice) + R"(set Filter1 Mode = 2
set Filter1 Kybd = -0.7
set Filter1 Sat = 0.2
set Modulator2 Decay = 0.9
)";

std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Notes that leave voices idle for long stretches while the pitch wheel and the mod wheel move,
// then wake them again (the idle voices must not miss what changed meanwhile).
std::vector<Midi> BendWhileIdle()
{
    std::vector<Midi> v;
    for (int k = 0; k < 6; k++) {
        int start = 3 + k * 45;
        v.push_back(On(start, (k * 71) % kFrames, 50 + 3 * k, 90));
        v.push_back(Off(start + 8, (k * 13) % kFrames, 50 + 3 * k));
        if (k % 2) v.push_back(On(start + 1, 5, 62, 100)), v.push_back(Off(start + 30, 9, 62));
    }
    for (int b = 20; b < 300; b += 7) {
        int bend = 8192 + int(4000 * std::sin(b * 0.05));
        v.push_back({b, (b * 17) % kFrames, 0xE0, bend & 127, bend >> 7});
        v.push_back({b + 3, 100, 0xB0, 1, (b * 5) % 128});
    }
    return v;
}

// A chord held over most of the render and one late note, for the banks' programs.
std::vector<Midi> Chord()
{
    return {On(2, 17, 57, 100), On(2, 40, 61, 90), On(3, 0, 64, 80),     Off(120, 200, 57),
            Off(120, 200, 61),  Off(121, 5, 64),   On(150, 99, 45, 110), Off(190, 0, 45)};
}

using Case = PinCase;

std::string Bank(const char* file)
{
    return ReadFile(std::string(MERVANE_SOURCE_DIR) + "/data/patches/" + file);
}

std::vector<Case> Cases()
{
    return {
        {"Factory/000_init", Bank("Factory/000_init.txt"), Chord(), 200, 0xe177350da37d32dbull},
        {"Factory/001_effect_thru", Bank("Factory/001_effect_thru.txt"), Chord(), 200, 0x6e247a8c05e5d488ull},
        {"Factory/002_two_layers", Bank("Factory/002_two_layers.txt"), Chord(), 200, 0xe177350da37d32dbull},
        {"Bass/000_saw_voice", Bank("Velmora Bass/000_saw_voice.txt"), Chord(), 200, 0x972dab0f036b6e53ull},
        {"Bass/001_saw_lowpass", Bank("Velmora Bass/001_saw_lowpass.txt"), Chord(), 200, 0x301169e302e8697full},
        {"Bass/002_enveloped_lowpass", Bank("Velmora Bass/002_enveloped_lowpass.txt"), Chord(), 200,
         0x81aacd81313d9afbull},
        {"Effect/000_input_thru", Bank("Velmora Effect/000_input_thru.txt"), Chord(), 200, 0x6e247a8c05e5d488ull},
        {"Factory/003_fm_bell", Bank("Factory/003_fm_bell.txt"), Chord(), 200, 0xb9d79130243b4fc7ull},
        {"Factory/004_arpeggio", Bank("Factory/004_arpeggio.txt"), Chord(), 200, 0x2fecf1d1dc8130fbull},
        {"Factory/005_unison_saw", Bank("Factory/005_unison_saw.txt"), Chord(), 200, 0xb92f496a83a8d18bull},
        {"Bass/003_sampled_saw", Bank("Velmora Bass/003_sampled_saw.txt"), Chord(), 200, 0x104068a4e63d7a4bull},
        {"Effect/001_gentle_compressor", Bank("Velmora Effect/001_gentle_compressor.txt"), Chord(), 200,
         0x79d0f34f968fab66ull, 0x82d77f7887ad6af4ull},
        {"Effect/002_three_band_compressor", Bank("Velmora Effect/002_three_band_compressor.txt"), Chord(), 200,
         0xe97ad6c4513eb1feull, 0x677f27219cda0d84ull},
        {"Effect/003_peak_limiter", Bank("Velmora Effect/003_peak_limiter.txt"), Chord(), 200, 0x293d43e6d12f0283ull},
        {"Effect/004_soft_drive", Bank("Velmora Effect/004_soft_drive.txt"), Chord(), 200, 0x6070b89aa900118cull},
        {"Effect/005_bit_crush", Bank("Velmora Effect/005_bit_crush.txt"), Chord(), 200, 0xe0db58c0813cd18full},
        {"Effect/006_wave_folder", Bank("Velmora Effect/006_wave_folder.txt"), Chord(), 200, 0x32e611dfc3849c20ull},
        {"Effect/007_tempo_echo", Bank("Velmora Effect/007_tempo_echo.txt"), Chord(), 200, 0x4fd6b14414c8711aull},
        {"Effect/008_presence_eq", Bank("Velmora Effect/008_presence_eq.txt"), Chord(), 200, 0x807107d0c378753dull},
        {"Effect/009_soft_clipper", Bank("Velmora Effect/009_soft_clipper.txt"), Chord(), 200, 0x988e10ee4bcc8c7dull},
        {"Effect/010_hall_reverb", Bank("Velmora Effect/010_hall_reverb.txt"), Chord(), 200, 0x47e3f9c99a1db87aull},
        {"Effect/011_phaser_sweep", Bank("Velmora Effect/011_phaser_sweep.txt"), Chord(), 200, 0x0668d295d3d25b2cull},
        {"Effect/012_octave_up", Bank("Velmora Effect/012_octave_up.txt"), Chord(), 200, 0x92b2ca5207e7bf83ull},
        {"Effect/013_beat_repeat", Bank("Velmora Effect/013_beat_repeat.txt"), Chord(), 200, 0x1736cc4b83e2a0a4ull},
        {"Effect/014_stereo_chorus", Bank("Velmora Effect/014_stereo_chorus.txt"), Chord(), 200, 0x65762434d72a3a6eull},
        {"Effect/015_stereo_widener", Bank("Velmora Effect/015_stereo_widener.txt"), Chord(), 200,
         0xcaaa412c57c93da9ull},
        {"Effect/016_loudness_maximizer", Bank("Velmora Effect/016_loudness_maximizer.txt"), Chord(), 200,
         0x3a1b395ab4dea8a0ull},
        {"Effect/017_bass_boost", Bank("Velmora Effect/017_bass_boost.txt"), Chord(), 200, 0x022358b2365ed514ull},
        {"Classic/held1", kClassicVoice, Held(1), 200, 0xa639b4edf1cabd17ull},
        {"Classic/held8", kClassicVoice, Held(8), 200, 0x8626aa13083fe71bull},
        {"Classic/held16", kClassicVoice, Held(16), 200, 0x9f9c557d5d60b963ull},
        {"Classic/staccato", kClassicVoice, Staccato(), 400, 0x5470c8b3dfb45567ull},
        {"Classic/crowd", kClassicVoice, Crowd(), 200, 0xc3df2bc283fe52ffull},
        {"Classic/bend_while_idle", kClassicVoice, BendWhileIdle(), 320, 0x354ba5288e21e87bull},
        {"VariantA/bend_while_idle", kVariantA, BendWhileIdle(), 320, 0x4a7c5c0a65b2bd4full},
        {"VariantA/held4", kVariantA, Held(4), 200, 0xbd4438be666bffcbull},
        {"VariantA/staccato", kVariantA, Staccato(), 400, 0x37ae710b40dd7ed3ull},
        {"VariantB/held4", kVariantB, Held(4), 200, 0xb0710b18176295a3ull},
        {"VariantB/staccato", kVariantB, Staccato(), 400, 0x41c2f0bd111e3ec7ull},
        {"VariantC/held8", kVariantC, Held(8), 200, 0x75a76da74f45fe57ull},
        {"VariantC/staccato", kVariantC, Staccato(), 400, 0x166c0fc0c9a58eefull},
        {"VariantC/crowd", kVariantC, Crowd(), 200, 0xf4d6f19aff663223ull},
        {"VariantD/held16", kVariantD, Held(16), 200, 0x8b2c7b1b1f2d483full},
        {"VariantD/staccato", kVariantD, Staccato(), 400, 0xd459554c597a895bull},
    };
}

TEST(VoiceRender, ProgramsRenderBitForBitAsBefore)
{
    SetSampleFolder(std::string(MERVANE_BINARY_DIR) + "/data/Samples");
    const bool print = std::getenv("VOICES_PRINT") != nullptr;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.text.empty());
        PinOptions options;
        options.hostInput = true;
        PinRender r = RenderPin(c.text, c.notes, c.blocks, options);
        ASSERT_TRUE(r.error.empty()) << r.error;
        // Every program sounds: a hash of silence would pin nothing.
        EXPECT_GT(r.peak, 0.01);
        if (print)
            std::printf("%-28s peak %.4f hash 0x%016" PRIx64 "ull\n", c.name, r.peak, r.hash);
        else
            EXPECT_TRUE(r.hash == c.hash || (c.otherEstimateHash != 0 && r.hash == c.otherEstimateHash))
                << std::hex << "0x" << r.hash;
    }
}

}   // namespace
