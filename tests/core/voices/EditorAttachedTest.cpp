// What the engine renders does not depend on whether an editor is attached. With the editor's
// window built the engine marks each patch it selects as shown (CInstrument::m_bEditorAttached):
// the modules' outputs then rotate through their three-block histories for the displays and the
// scopes record. None of it may change a rendered bit; the two things the editor is meant to
// change are named where they are allowed (Allow). Every module type in a small patch that
// makes it sound (mono and stereo, several voice counts) and every program of the shipped banks
// are rendered with the editor's flag off and on and compared bit for bit.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KSynth.h"
#include "MachineRegistry.h"
#include "modules/generators/Pad.h"
#include "VoicePinRig.h"

namespace editorattached {
namespace {

using namespace voicepin;

// A note-on of velocity 0: how the shells hand the engine a note-off.
Midi Release(int block, int offset, int note)
{
    return {block, offset, 0x90, note, 0};
}

// A chord held and released, short notes (all within kShortBlocks), then more than a second of
// silence (the amplifiers go to sleep) and a last note (in kLongBlocks): gates open and close,
// voices go idle and wake.
std::vector<Midi> Notes()
{
    std::vector<Midi> v;
    for (int k = 0; k < 3; k++) {
        v.push_back(On(2, 17 + 40 * k, 57 + 4 * k, 100 - 10 * k));
        v.push_back(Release(28, 200 - 30 * k, 57 + 4 * k));
    }
    for (int k = 0; k < 9; k++) {
        const int start = 32 + 6 * k, note = 48 + (k * 7) % 24;
        v.push_back(On(start, (k * 53) % kFrames, note, 50 + (k * 13) % 77));
        v.push_back(Release(start + 2 + k % 4, (k * 29) % kFrames, note));
    }
    v.push_back(On(300, 99, 45, 110));
    v.push_back(Release(318, 3, 45));
    return v;
}
constexpr int kShortBlocks = 96;
constexpr int kLongBlocks = 330;

// Waits until every "Pad" of the patch has its tables built for what it asked, so that both
// renders play them from the same block on (false after the time limit).
bool WaitForPads(CInstrument* patch)
{
    static const int order[kBoxCategories] = {kCatGenerator, kCatFilter, kCatController,
                                              kCatAmplifier, kCatEffect, kCatModulator};
    bool ok = true;
    patch->ForEachBox(order, [&](CBox* box) {
        CPad* pad = dynamic_cast<CPad*>(box->m_pMachine);
        CPadWorker* w = pad ? pad->Worker() : nullptr;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (w && !w->Idle()) {
            if (std::chrono::steady_clock::now() > end) {
                ok = false;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    return ok;
}

struct Render {
    std::vector<float> out;   // left and right of every block
    double peak = 0.0;
    std::string error;
};

// Renders the program with the editor's window marked as built (the flag the engine hands each
// patch it selects) or not, with a pseudo-random host input on both streams.
Render RenderProgram(const std::string& text, bool attached, int blocks)
{
    Render r;
    std::srand(1);   // "Noise" seeds itself from rand() when it is made
    PinEngine engine(text);
    if (!engine.Error().empty()) {
        r.error = engine.Error();
        return r;
    }
    static_cast<KSynth*>(engine.Engine())->m_bResourcesReady = attached ? 1 : 0;
    const std::vector<Midi> notes = Notes();
    std::vector<float> inL(kFrames), inR(kFrames);
    uint32_t seed = 777;
    for (int b = 0; b < blocks; b++) {
        for (int i = 0; i < kFrames; i++) {
            seed = seed * 1664525u + 1013904223u;
            // Quiet except for a few bursts, so that input gates open and close too.
            const float gate = (b / 40) % 2 == 0 ? 0.3f : 0.0f;
            inL[i] = float(int32_t(seed) >> 8) * (gate / 8388608.0f);
            inR[i] = gate * std::sin(float(b * kFrames + i) * 0.043f);
        }
        float* inputs[4] = {inL.data(), inR.data(), inL.data(), inR.data()};
        CInstrument* patch = engine.Start(kFrames);
        if (!patch || patch->m_bEditorAttached != (attached ? 1 : 0)) {
            r.error = "the engine did not hand the patch the editor's flag";
            return r;
        }
        engine.Queue(notes, b, kFrames);
        engine.Process(kFrames, inputs);
        if (!WaitForPads(patch)) {
            r.error = "a \"Pad\" did not build its tables";
            return r;
        }
        r.out.insert(r.out.end(), engine.Left(), engine.Left() + kFrames);
        r.out.insert(r.out.end(), engine.Right(), engine.Right() + kFrames);
    }
    for (float x : r.out) r.peak = std::fmax(r.peak, std::fabs(double(x)));
    return r;
}

// How a module type or program may differ with the editor attached.
enum class Allow {
    kNothing,   // bit for bit
    // Only where both renders are below the silence limit (1e-30): a master filter ("Boost",
    // the resonant filters) skips its silence gate while the editor shows its display and
    // renders its decayed tail on where the gate would have zeroed it.
    kBelowSilence,
    // The "Keyboard" writes its stream (on-screen keys, its knobs' bend and wheel messages) for
    // the modules above it only while its editor can play it: the same notes at the same
    // level, with the bend message of its resting knob.
    kKeyboardStream,
};

// Empty when the renders with and without the editor agree as allowed, else where and how
// they differ.
std::string Compare(const std::string& text, int blocks, Allow allow = Allow::kNothing)
{
    const Render off = RenderProgram(text, false, blocks);
    const Render on = RenderProgram(text, true, blocks);
    if (!off.error.empty()) return "without the editor: " + off.error;
    if (!on.error.empty()) return "with the editor: " + on.error;
    if (off.peak < 1e-4) return "silent: the case tests nothing";
    if (off.out.size() != on.out.size()) return "renders of different lengths";
    size_t first = off.out.size();
    double most = 0.0, loud = 0.0;   // largest difference, and where either is above the limit
    for (size_t i = 0; i < off.out.size(); i++) {
        if (std::memcmp(&off.out[i], &on.out[i], sizeof(float)) == 0) continue;
        if (first == off.out.size()) first = i;
        const double d = std::fabs(double(off.out[i]) - double(on.out[i]));
        most = std::fmax(most, d);
        if (std::fabs(off.out[i]) >= 1e-30f || std::fabs(on.out[i]) >= 1e-30f) loud = std::fmax(loud, d);
    }
    if (first == off.out.size()) return "";
    if (allow == Allow::kBelowSilence && loud == 0.0) return "";
    if (allow == Allow::kKeyboardStream && std::fabs(on.peak / off.peak - 1.0) < 0.05) return "";
    char message[200];
    std::snprintf(message, sizeof message,
                  "differs from block %zu on by up to %.3g; peak %.4g without the editor, %.4g with it",
                  first / (2 * kFrames), most, off.peak, on.peak);
    return message;
}

// The voice under a controller: the module rendered per note, at "Octave" 4.
std::string Head(int mode)
{
    return "set Controller1 Octave = 4\nset Controller1 Mode = " + std::to_string(mode) + "\n";
}

// A small patch that makes a module of the type sound: a voice of "Osc 1" (or the module) into
// an "Amplifier" whose level an "ADSR" opens, under "NotePitch" in the given mode, with the
// module in its place. Stereo makes every box of the chain stereo.
std::string PatchFor(const std::string& type, const std::string& category, int mode, bool stereo)
{
    std::string t = "name " + type + "\n";
    std::vector<std::string> chain;   // boxes from the source to the output
    std::string extra;
    auto voice = [&](const std::string& controller) {
        t += "box Amplifier Amplifier\nbox Controller " + controller + "\nbox Modulator ADSR\nbox Output\n";
        extra += "set Modulator1 R = 0.05\nmod Modulator1 -> Amplifier" +
            std::string(category == "Amplifier" && type != "Amplifier" ? "2" : "1") + " Amp\n";
    };
    if (category == "Generator") {
        t += "box Generator " + type + "\n";
        voice("NotePitch");
        chain = {"Generator1", "Amplifier1", "Controller1"};
        extra += Head(mode);
        if (type == "Sampler" || type == "Granular") extra += "sample Generator1 Velmora Saw A2.wav root 45\n";
        if (type == "SubPatch")
            extra += "slots Generator1 1\nbegin Generator1 0\nbox Generator Osc 1\nbox Filter SVF\n"
                     "wire Generator1 -> Filter1\nwire Filter1 -> Output1\nend\n";
    } else if (category == "Filter") {
        t += "box Generator Osc 1\nbox Filter " + type + "\n";
        voice("NotePitch");
        chain = {"Generator1", "Filter1", "Amplifier1", "Controller1"};
        extra += Head(mode);
    } else if (category == "Amplifier") {
        t += "box Generator Osc 1\n";
        if (type != "Amplifier") t += "box Amplifier " + type + "\n";
        voice("NotePitch");
        chain = {"Generator1", "Amplifier1"};
        if (type != "Amplifier") chain.push_back("Amplifier2");
        chain.push_back("Controller1");
        extra += Head(mode);
    } else if (category == "Controller") {
        t += "box Generator Osc 1\n";
        if (type == "NotePitch" || type == "Pattern") {
            voice(type);
            chain = {"Generator1", "Amplifier1", "Controller1"};
            extra += type == "NotePitch" ? Head(mode) : "set Controller1 Mode = 3\nset Controller1 Step = 0.5\n";
        } else if (type == "Keyboard") {
            // The allocator reads the stream the "Keyboard" below it writes.
            voice("NotePitch");
            t += "box Controller Keyboard\n";
            chain = {"Generator1", "Amplifier1", "Controller1", "Controller2"};
            extra += Head(mode);
        } else {
            t += "box Controller " + type + "\n";
            voice("NotePitch");
            // The module under test is Controller1, the allocator Controller2.
            chain = {"Generator1", "Controller1", "Amplifier1", "Controller2"};
            extra += "set Controller2 Octave = 4\nset Controller2 Mode = " + std::to_string(mode) + "\n";
            if (type == "Unison") extra += "set Controller1 Voices = " + std::to_string(2 + mode % 5) + "\n";
        }
    } else if (category == "Effect") {
        t += "box Generator Osc 1\n";
        voice("NotePitch");
        t += "box Effect " + type + "\n";
        chain = {"Generator1", "Amplifier1", "Controller1", "Effect1"};
        extra += Head(mode);
        if (type == "SubPatch")
            extra += "slots Effect1 1\nbegin Effect1 0\nbox Generator Input\nbox Filter SVF\n"
                     "wire Generator1 -> Filter1\nwire Filter1 -> Output1\nend\n";
    } else if (category == "Modulator") {
        t += "box Generator Osc 1\nbox Filter SVF\n";
        voice("NotePitch");
        t += "box Modulator " + type + "\n";
        chain = {"Generator1", "Filter1", "Amplifier1", "Controller1"};
        extra += Head(mode) + "set Filter1 Cutoff = 0.5\nmod Modulator2 -> Filter1 Cutoff = 0.5\n";
    }
    chain.push_back("Output1");
    for (size_t i = 0; i + 1 < chain.size(); i++) t += "wire " + chain[i] + " -> " + chain[i + 1] + "\n";
    if (stereo)
        for (size_t i = 0; i + 1 < chain.size(); i++) t += "stereo " + chain[i] + "\n";
    return t + extra;
}

class EditorAttached : public ::testing::Test {
protected:
    void SetUp() override { SetSampleFolder(std::string(MERVANE_BINARY_DIR) + "/data/Samples"); }
};

// The table runs by category and by bank, so that no one test runs long in the sanitizer build.
const char* const kCategories[] = {"Generator", "Filter", "Controller", "Amplifier", "Effect", "Modulator"};
const char* const kBanks[] = {"Factory", "Velmora Bass", "Velmora Effect"};

// A test name of the parameter's letters and digits ("VelmoraBass").
std::string ParamName(const ::testing::TestParamInfo<const char*>& info)
{
    std::string name;
    for (const char* c = info.param; *c; c++)
        if (std::isalnum((unsigned char)*c)) name += *c;
    return name;
}

class EditorAttachedModules : public EditorAttached, public ::testing::WithParamInterface<const char*> {};
class EditorAttachedPrograms : public EditorAttached, public ::testing::WithParamInterface<const char*> {};

TEST_F(EditorAttached, TheTableCoversEveryModuleType)
{
    int types = 0;
    for (int row = 0; row < MachineRegistry.GetCount(); row++) {
        const std::string category = MachineRegistry.Get(row)->GetCategory();
        if (category == "Instrument Bank") continue;   // the bank, no module of a patch
        EXPECT_NE(std::find(std::begin(kCategories), std::end(kCategories), category), std::end(kCategories))
            << category;
        types++;
    }
    EXPECT_EQ(types, kModuleTypeCount - 1);
}

TEST_P(EditorAttachedModules, EveryTypeRendersTheSame)
{
    // One voice in mono, four in stereo, sixteen in mono (the shipped programs, all under
    // "NotePitch", play the long render with its sleep). Short renders keep the table quick
    // enough for the sanitizer build.
    struct Variant {
        int mode;
        bool stereo;
        int blocks;
    };
    const Variant variants[] = {{0, false, kShortBlocks}, {3, true, kShortBlocks}, {7, false, kShortBlocks / 2}};
    int cases = 0;
    for (int row = 0; row < MachineRegistry.GetCount(); row++) {
        CMachineProxyBase* p = MachineRegistry.Get(row);
        ASSERT_NE(p, nullptr);
        const std::string type = p->GetName(), category = p->GetCategory();
        if (category != GetParam()) continue;
        const Allow allow = type == "Keyboard" ? Allow::kKeyboardStream : Allow::kNothing;
        for (const Variant& v : variants) {
            const std::string text = PatchFor(type, category, v.mode, v.stereo);
            SCOPED_TRACE(category + " " + type + (v.stereo ? " stereo" : " mono") + " mode " + std::to_string(v.mode));
            EXPECT_EQ(Compare(text, v.blocks, allow), "") << text;
            cases++;
        }
    }
    EXPECT_GT(cases, 0);
}
INSTANTIATE_TEST_SUITE_P(Categories, EditorAttachedModules, ::testing::ValuesIn(kCategories), ParamName);

TEST_P(EditorAttachedPrograms, EveryProgramRendersTheSame)
{
    const std::filesystem::path folder = std::filesystem::path(MERVANE_SOURCE_DIR) / "data/patches" / GetParam();
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".txt") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        SCOPED_TRACE(f.string());
        const bool boost = f.filename() == "017_bass_boost.txt";
        EXPECT_EQ(Compare(ReadFile(f.string()), kLongBlocks, boost ? Allow::kBelowSilence : Allow::kNothing), "");
    }
    EXPECT_GE(files.size(), 5u);
}
INSTANTIATE_TEST_SUITE_P(Banks, EditorAttachedPrograms, ::testing::ValuesIn(kBanks), ParamName);

// A box switched off while it plays: its module's output is cleared and marked silent; the
// "Output" then returns that buffer as it is, and a generator without inputs its own buffer.
// With the editor attached the buffer's pointers address the block of the history last
// written, which is the one that must go silent.
TEST_F(EditorAttached, ABoxSwitchedOffWhilePlayingFallsSilent)
{
    const std::string text = PatchFor("Osc 1", "Generator", 3, true);
    for (const char* name : {"Output1", "Generator1"}) {
        std::vector<float> out[2];
        for (bool attached : {false, true}) {
            SCOPED_TRACE(std::string(name) + (attached ? " with the editor" : " without the editor"));
            PinEngine engine(text);
            ASSERT_TRUE(engine.Error().empty()) << engine.Error();
            static_cast<KSynth*>(engine.Engine())->m_bResourcesReady = attached ? 1 : 0;
            const std::vector<Midi> notes = {On(1, 0, 57, 100), On(1, 0, 64, 100)};
            double before = 0.0, after = 0.0;
            for (int b = 0; b < 60; b++) {
                CInstrument* patch = engine.Start(kFrames);
                ASSERT_NE(patch, nullptr);
                if (b == 29) patch->FindBox(name)->Enable(false);   // between blocks, as the editor does
                engine.Queue(notes, b, kFrames);
                engine.Process(kFrames);
                const double peak =
                    std::fmax(testsupport::Peak(engine.Left(), kFrames), testsupport::Peak(engine.Right(), kFrames));
                (b < 29 ? before : after) = std::fmax(b < 29 ? before : after, peak);
                out[attached].insert(out[attached].end(), engine.Left(), engine.Left() + kFrames);
                out[attached].insert(out[attached].end(), engine.Right(), engine.Right() + kFrames);
            }
            EXPECT_GT(before, 0.05);
            EXPECT_EQ(after, 0.0);
        }
        EXPECT_TRUE(out[0] == out[1]) << name;
    }
}

}   // namespace
}   // namespace editorattached
