// The classic voice with an "LFO" on the "SVF" cutoff instead of the "Decay", rendered whole
// through the engine object (256-frame blocks at 48 kHz) and hashed bit for bit: held notes at
// different pitches, staccato notes that leave voices silent and wake them, a free-running
// LFO, the other waveforms, key tracking, fade-in, a modulated rate and amount, a stereo LFO,
// and the filter's other modes, its four-pole type and its saturation under the moving cutoff.
// The hashes were taken before these modules were tuned for speed: a render that changes by a
// single bit fails. Each case also renders with the idle-voice shortcut off and must match.
//
// LFO_PIN_PRINT=1 prints the table of the current build instead of checking it.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VoicePinRig.h"

namespace {

using voicepin::ClassicVoice;
using voicepin::kFrames;
using voicepin::Midi;
using voicepin::PinOptions;
using voicepin::PinRender;

// The classic voice in Poly16 with an LFO (Rate 0.3) on the cutoff.
const std::string kLfoVoice = ClassicVoice(
    "LfoVoice", "Osc 1", "SVF", "LFO", "set Modulator1 A = 0.05\nset Modulator1 R = 0.05\nset Modulator2 Rate = 0.3\n");

// Notes held from the first blocks on, released at block 90 (note-ons of velocity 0).
std::vector<Midi> Held(int count)
{
    std::vector<Midi> v;
    for (int k = 0; k < count; k++) {
        const int note = 36 + 5 * k % 48;
        v.push_back({k / 4, (k * 37) % kFrames, 0x90, note, 60 + 4 * k});
        v.push_back({90, (k * 11) % kFrames, 0x90, note, 0});
    }
    return v;
}

// Short notes, some overlapping, starting and ending inside blocks.
std::vector<Midi> Staccato()
{
    std::vector<Midi> v;
    for (int k = 0; k < 30; k++) {
        const int note = 48 + (k * 7) % 24;
        const int start = 3 + k * 7;
        v.push_back({start, (k * 53) % kFrames, 0x90, note, 50 + (k * 13) % 77});
        v.push_back({start + 1 + k % 4, (k * 29) % kFrames, 0x90, note, 0});
    }
    return v;
}

// Staccato with the mod wheel and the pitch wheel moving while voices sit silent.
std::vector<Midi> StaccatoWheels()
{
    std::vector<Midi> v = Staccato();
    for (int b = 10; b < 220; b += 9) {
        const int bend = 8192 + int(3000 * std::sin(b * 0.07));
        v.push_back({b, (b * 17) % kFrames, 0xE0, bend & 127, bend >> 7});
        v.push_back({b + 4, 100, 0xB0, 1, (b * 5) % 128});
    }
    return v;
}

using Case = voicepin::PinCase;

std::string With(const std::string& lines)
{
    return kLfoVoice + lines;
}

std::vector<Case> Cases()
{
    return {
        {"held1", kLfoVoice, Held(1), 120, 0x67a76905124217a7ull},
        {"held8", kLfoVoice, Held(8), 120, 0x1b587f2e41e35bfbull},
        {"held16", kLfoVoice, Held(16), 120, 0xacdb11f2841222ebull},
        {"staccato", kLfoVoice, Staccato(), 230, 0x7a767e3a67612e7bull},
        {"free running, wheels", With("set Modulator2 Trigger = 0\n"), StaccatoWheels(), 230, 0x5d8c875c5dd9db37ull},
        {"free running, held8", With("set Modulator2 Trigger = 0\n"), Held(8), 120, 0xceaeb55f08cc566full},
        {"tri, unipolar, inverted, fade",
         With("set Modulator2 Waveform = 1\nset Modulator2 Bipolar = 0\nset Modulator2 Inv = 1\n"
              "set Modulator2 Fade = 0.6\n"),
         Staccato(), 230, 0xb733fffb52f801cbull},
        {"square, fast", With("set Modulator2 Waveform = 2\nset Modulator2 Rate = 0.7\n"), Held(8), 120,
         0xa0b49663a1c2df03ull},
        {"saw, key tracked", With("set Modulator2 Waveform = 3\nset Modulator2 Kybd = 1\n"), Staccato(), 230,
         0x2cb9e178b51c8583ull},
        {"rnd16, sync", With("set Modulator2 Waveform = 5\nset Modulator2 Sync = 1\n"), Held(8), 120,
         0x729f2316139b7583ull},
        {"rnd, key tracked down", With("set Modulator2 Waveform = 4\nset Modulator2 Kybd = -1.5\n"), Staccato(), 230,
         0x9fd72d1c6b7a37ebull},
        {"rate and amount modulated",
         With("box Modulator LFO\nset Modulator3 Rate = 0.5\nmod Modulator3 -> Modulator2 Rate = 0.3\n"
              "mod Modulator1 -> Modulator2 Amount = 0.5\n"),
         StaccatoWheels(), 230, 0xa6fcd1e65c446943ull},
        {"stereo LFO", With("stereo Modulator2\nset Modulator2 Phase = 0.25\n"), Held(4), 120, 0x6016eeab9cd93adbull},
        {"highpass, four pole, resonant", With("set Filter1 Mode = 1\nset Filter1 Type = 1\nset Filter1 Reso = 0.7\n"),
         Staccato(), 230, 0x945f0d59aefda5ffull},
        {"bandpass, saturated", With("set Filter1 Mode = 2\nset Filter1 Sat = 0.4\nset Filter1 Drive = 0.3\n"), Held(8),
         120, 0xe22cb0a2aa9c3773ull},
        {"notch, key tracked", With("set Filter1 Mode = 3\nset Filter1 Kybd = 0.8\n"), Staccato(), 230,
         0x6f178b77b865ef93ull},
    };
}

PinRender RenderCase(const Case& c, bool idle)
{
    PinOptions options;
    options.file = "lfo.txt";
    options.idleShortcut = idle;
    return voicepin::RenderPin(c.text, c.notes, c.blocks, options);
}

TEST(LfoVoice, RendersBitForBitAsBefore)
{
    const bool print = std::getenv("LFO_PIN_PRINT") != nullptr;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const PinRender fast = RenderCase(c, true);
        const PinRender full = RenderCase(c, false);
        ASSERT_TRUE(fast.error.empty()) << fast.error;
        EXPECT_GT(fast.stereoPeak, 0.01);   // a hash of silence would pin nothing
        EXPECT_EQ(fast.hash, full.hash) << "the idle-voice shortcut changes the output";
        if (print)
            std::printf("%-34s peak %.4f idle %5u hash 0x%016" PRIx64 "ull\n", c.name, fast.stereoPeak, fast.idleBlocks,
                        fast.hash);
        else
            EXPECT_EQ(fast.hash, c.hash) << std::hex << "0x" << fast.hash;
    }
}

}   // namespace
