// The sample players' fuzz targets keep one patch for the whole process and start it over per
// input. Every seed input of the stored-chunk targets, played in turn through the kept patch,
// must render bit for bit what it renders in a patch of its own: nothing of an earlier input
// may reach a later one, or a fuzz finding would not replay from its input alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "GeneratorFuzzRig.h"
#include "KeptVoiceRig.h"
#include "MsgBox.h"
#include "modules/samplers/Granular.h"
#include "modules/samplers/Sampler.h"

namespace {

std::vector<std::vector<uint8_t>> Corpus(const char* name)
{
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(std::string(MERVANE_SOURCE_DIR) + "/fuzz/corpus/" + name))
        if (e.is_regular_file()) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    std::vector<std::vector<uint8_t>> inputs;
    for (const std::string& f : files) {
        std::ifstream in(f, std::ios::binary);
        inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return inputs;
}

// What an input renders as the sampler_load target plays it, the renders its byte chooses
// (granular: the same rounds), at the rate of the target's rig.
template <class M>
int RateOf()
{
    return generatorfuzz::kFastRate;
}

template <class M>
void Render(generatorfuzz::KeptVoiceRig<M>& rig, const std::vector<uint8_t>& input)
{
    rig.oversampledShare = std::is_same<M, CGranular>::value ? generatorfuzz::kGranularOversampledShare
                                                             : generatorfuzz::kSamplerOversampledShare;
    generatorfuzz::LoadAndRenderOn<M>(
        rig, input.data(), input.size(), {{0, 100, -1, 0}, {17, 100, 1, 2}, {90, 0, -1, 0}}, true, [](M*) {},
        generatorfuzz::RenderChoice::Of(generatorfuzz::ChoiceByte(input.data(), input.size())));
}

template <class M>
std::vector<float> Play(const std::vector<uint8_t>& input, bool fresh, int rate = RateOf<M>())
{
    std::vector<float> out;
    generatorfuzz::KeptVoiceRig<M> rig(fresh, rate);
    rig.record = &out;
    Render(rig, input);
    return out;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

template <class M>
void ExpectKeptEqualsFresh(const char* corpus)
{
    const auto inputs = Corpus(corpus);
    ASSERT_FALSE(inputs.empty()) << corpus;
    // Fresh first, then kept in corpus order twice over, so each input follows every other one.
    std::vector<std::vector<float>> fresh;
    size_t rendered = 0;
    for (const auto& in : inputs) {
        fresh.push_back(Play<M>(in, true));
        rendered += fresh.back().size();
    }
    EXPECT_GT(rendered, 0u) << corpus << ": the seeds render something";
    for (int round = 0; round < 2; ++round)
        for (size_t i = 0; i < inputs.size(); ++i)
            EXPECT_TRUE(SameBits(Play<M>(inputs[i], false), fresh[i])) << corpus << " input " << i << " round " << round;
}

TEST(KeptVoiceRig, SeedsRenderAsInAPatchOfTheirOwn)
{
    ExpectKeptEqualsFresh<CSampler>("sampler_load");
    ExpectKeptEqualsFresh<CGranular>("granular_load");
    ExpectKeptEqualsFresh<CSampler>("sample_wav");   // WAV bytes read as a stored chunk: damaged input
}

// The ways a target's load is refused before it touches the module.
enum class Refusal { kWavImage, kSfzMissing, kSoundFontDamaged };

template <class M>
void Refuse(M* m, Refusal how)
{
    const std::string dir = ::testing::TempDir();
    switch (how) {
    case Refusal::kWavImage: {
        static const char bytes[] = "RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x07\0\x05\0";   // five channels
        EXPECT_FALSE(m->LoadSampleImage(0, bytes, sizeof bytes, "x.wav"));
        break;
    }
    case Refusal::kSfzMissing: EXPECT_FALSE(m->ImportSfz((dir + "/no such folder/x.sfz").c_str())); break;
    case Refusal::kSoundFontDamaged: {
        const std::string path = dir + "/kept_rig_damaged.sf2";
        std::ofstream(path, std::ios::binary) << "RIFF\x10\0\0\0sfbkLIST\xff\xff\0\0";
        EXPECT_FALSE(m->ImportSoundFont(path.c_str()));
        std::remove(path.c_str());
        break;
    }
    }
}

// What a WAV file renders in a new module on the rig (as the sample_wav target plays it, with
// the module's own settings).
template <class M>
void PlayWav(generatorfuzz::KeptVoiceRig<M>& rig, const std::vector<uint8_t>& wav)
{
    if (!rig.osc->LoadSampleImage(0, wav.data(), wav.size(), "seed.wav")) return;
    rig.osc->SetVoiceCount(1);
    for (int block = 0; block < 3; ++block) {
        rig.NextBlock();
        rig.Note(rig.Frames(5), 100, 1, 2);
        rig.Note(rig.Frames(10 + block * 40), block == 2 ? 0 : 100, -1, 0);
        rig.Pull(0, rig.Frames(256));
        rig.Pull(1, rig.Frames(256));
    }
}

// A rig whose load was refused leaves its module to the next rig: every seed input must render
// on that module bit for bit what it renders on a new one in a patch of its own.
// wav: the corpus holds WAV files, played with the module's own settings; otherwise stored
// chunks, played as the sampler_load target plays them.
template <class M>
void ExpectRefusedModuleEqualsFresh(const char* corpus, bool wav)
{
    const int rate = wav ? generatorfuzz::kFastRate : RateOf<M>();   // as the targets' rigs run
    MsgBoxSetCallback([](const char*, const char*, const char**, int) { return 1000; });
    const auto inputs = Corpus(corpus);
    ASSERT_FALSE(inputs.empty()) << corpus;
    size_t rendered = 0;
    for (Refusal how : {Refusal::kWavImage, Refusal::kSfzMissing, Refusal::kSoundFontDamaged}) {
        for (size_t i = 0; i < inputs.size(); ++i) {
            M* left = nullptr;
            {
                generatorfuzz::KeptVoiceRig<M> refused(false, rate);
                Refuse(refused.osc, how);
                EXPECT_EQ(refused.osc->m_nSamples, 1);
                refused.KeepModule();
                left = refused.osc;
            }
            std::vector<float> kept, fresh;
            {
                generatorfuzz::KeptVoiceRig<M> rig(false, rate);
                ASSERT_EQ(rig.osc, left) << "the next rig takes the module over";
                rig.record = &kept;
                if (wav) {
                    PlayWav(rig, inputs[i]);
                } else {
                    Render(rig, inputs[i]);
                }
            }
            if (wav) {
                generatorfuzz::KeptVoiceRig<M> rig(true, rate);
                rig.record = &fresh;
                PlayWav(rig, inputs[i]);
            } else {
                fresh = Play<M>(inputs[i], true, rate);
            }
            rendered += fresh.size();
            EXPECT_TRUE(SameBits(kept, fresh)) << corpus << " input " << i << " after refusal " << (int)how;
        }
    }
    EXPECT_GT(rendered, 0u) << corpus << ": the seeds render something";
    MsgBoxSetCallback(nullptr);
}

TEST(KeptVoiceRig, AModuleLeftByARefusedLoadRendersAsANewOne)
{
    ExpectRefusedModuleEqualsFresh<CSampler>("sampler_load", false);
    ExpectRefusedModuleEqualsFresh<CGranular>("granular_load", false);
    ExpectRefusedModuleEqualsFresh<CSampler>("sample_wav", true);
    ExpectRefusedModuleEqualsFresh<CGranular>("sample_wav", true);
}

TEST(KeptVoiceRig, EngineRateComesBack)
{
    const int rate = g_iSampleRate, rate2 = g_iSampleRate2;
    const float step = g_fStepLength;
    for (int rigRate : {generatorfuzz::kTimingRate, generatorfuzz::kFastRate}) {
        {
            generatorfuzz::KeptVoiceRig<CSampler> rig(false, rigRate);
            EXPECT_EQ(g_iSampleRate, rigRate);
            EXPECT_EQ(g_iSampleRate2, rigRate);
        }
        EXPECT_EQ(g_iSampleRate, rate);
        EXPECT_EQ(g_iSampleRate2, rate2);
        EXPECT_EQ(g_fStepLength, step);
    }
}

// A module left at one rate waits for a rig of that rate; one built by a rig with a patch of
// its own is never left.
TEST(KeptVoiceRig, ALeftModuleGoesOnlyToARigOfItsRate)
{
    CSampler* left = nullptr;
    {
        generatorfuzz::KeptVoiceRig<CSampler> rig(false, generatorfuzz::kFastRate);
        rig.KeepModule();
        left = rig.osc;
    }
    {
        generatorfuzz::KeptVoiceRig<CSampler> other(false, generatorfuzz::kTimingRate);
        EXPECT_NE(other.osc, left);
        generatorfuzz::KeptVoiceRig<CSampler> own(true, generatorfuzz::kFastRate);
        EXPECT_NE(own.osc, left);
        own.KeepModule();
    }
    generatorfuzz::KeptVoiceRig<CSampler> same(false, generatorfuzz::kFastRate);
    EXPECT_EQ(same.osc, left);
}

}   // namespace

namespace {

// A rig takes the box, drivers and signal buffers the last rig gave back; a rig made while
// another lives gets a set of its own, and a rig with a patch of its own a new set. The
// bit-for-bit tests above run on kept sets.
TEST(KeptVoiceRig, ARigTakesTheDriversTheLastOneGaveBack)
{
    const CBox* first = nullptr;
    {
        generatorfuzz::KeptVoiceRig<CSampler> rig;
        first = &rig.box;
        generatorfuzz::KeptVoiceRig<CSampler> nested;
        EXPECT_NE(&nested.box, first);
        EXPECT_EQ(nested.drivers[0].m_pInputs[0], &nested.box);
    }
    generatorfuzz::KeptVoiceRig<CGranular> next(false, generatorfuzz::kFastRate);
    EXPECT_EQ(&next.box, first);   // the last set given back
    EXPECT_EQ(next.drivers[0].m_pInputs[0], &next.box);
    EXPECT_EQ(next.box.m_pMachine, next.osc);
    // Each factor has its own buffers: changing the factor back and forth keeps both pairs.
    next.Oversample(16);
    const float* sixteen = next.pitchBuffer->m_pLeft;
    EXPECT_EQ(next.pitchBuffer->m_iCapacity, 256 * 16);
    next.Oversample(1);
    EXPECT_EQ(next.pitchBuffer->m_iCapacity, 256);
    next.Oversample(16);
    EXPECT_EQ(next.pitchBuffer->m_pLeft, sixteen);
    for (int i = 0; i < next.pitchBuffer->m_iCapacity; ++i) ASSERT_EQ(next.pitchBuffer->m_pLeft[i], 0.0f) << i;
    generatorfuzz::KeptVoiceRig<CSampler> own(true);
    EXPECT_NE(&own.box, first);
}

}   // namespace

namespace {

// A rig's module, loaded and rendered, is reset and taken by the next rig of its rate, so the
// seeds above play in turn on one reset module; two rigs alive at once take two. A rig with a
// patch of its own never takes or leaves one.
TEST(KeptVoiceRig, ARigTakesTheModuleTheLastOneReset)
{
    const auto inputs = Corpus("sampler_load");
    ASSERT_FALSE(inputs.empty());
    CSampler* played = nullptr;
    {
        generatorfuzz::KeptVoiceRig<CSampler> rig;
        generatorfuzz::LoadAndRenderOn<CSampler>(rig, inputs[0].data(), inputs[0].size(), {{0, 100, -1, 0}}, true,
                                                 [](CSampler*) {});
        ASSERT_NE(rig.osc->m_pVoices[0], nullptr);
        played = rig.osc;
    }
    CSampler* inner = nullptr;
    {
        generatorfuzz::KeptVoiceRig<CSampler> rig;
        EXPECT_EQ(rig.osc, played);
        EXPECT_EQ(rig.osc->m_pVoices[0], nullptr) << "the reset took the clone";
        EXPECT_EQ(rig.osc->m_pInstrument, &rig.patch);
        generatorfuzz::KeptVoiceRig<CSampler> nested;
        EXPECT_NE(nested.osc, played);
        inner = nested.osc;
        generatorfuzz::KeptVoiceRig<CSampler> own(true);
        EXPECT_NE(own.osc, played);
        EXPECT_NE(own.osc, inner);
    }
    {
        generatorfuzz::KeptVoiceRig<CSampler> other(false, generatorfuzz::kFastRate);
        EXPECT_NE(other.osc, played);
        EXPECT_NE(other.osc, inner);
    }
    generatorfuzz::KeptVoiceRig<CSampler> first;
    generatorfuzz::KeptVoiceRig<CSampler> second;
    EXPECT_TRUE((first.osc == played && second.osc == inner) || (first.osc == inner && second.osc == played));
}

}   // namespace

namespace {

// What a byte chooses, as one number: factors, voices and blocks.
int Kind(const generatorfuzz::RenderChoice& c)
{
    const int factors = (c.plain ? 1 : 0) | (c.oversampled ? 2 : 0);
    const int voices = (c.master ? 1 : 0) | (c.clone ? 2 : 0);
    return factors * 100 + voices * 10 + (c.allBlocks ? 1 : 0);
}

// The kinds a byte can choose: every factor alone and both, every voice alone and both, one
// block or all, and never a render without a factor or a voice.
std::vector<int> AllKinds()
{
    std::vector<int> kinds;
    for (int b = 0; b < 256; ++b) {
        const int k = Kind(generatorfuzz::RenderChoice::Of((uint8_t)b));
        if (std::find(kinds.begin(), kinds.end(), k) == kinds.end()) kinds.push_back(k);
    }
    std::sort(kinds.begin(), kinds.end());
    return kinds;
}

TEST(RenderChoice, EveryRenderIsAByteAway)
{
    std::vector<int> expected;
    for (int factors : {1, 2, 3})
        for (int voices : {1, 2, 3})
            for (int blocks : {0, 1}) expected.push_back(factors * 100 + voices * 10 + blocks);
    EXPECT_EQ(AllKinds(), expected);
    const int whole = Kind(generatorfuzz::RenderChoice{});
    EXPECT_EQ(whole, 331);
    EXPECT_EQ(Kind(generatorfuzz::RenderChoice::Of(generatorfuzz::RenderChoice::kWholeRound)), whole);
    // An input too short for a choice byte renders the whole round.
    const uint8_t shortInput[8] = {};
    EXPECT_EQ(generatorfuzz::ChoiceByte(shortInput, sizeof shortInput), generatorfuzz::RenderChoice::kWholeRound);
}

// Each target's seeds choose every render (the byte the target reads: the one before the last
// eight of a stored chunk, the last of a WAV file), so a replay of the seeds reaches every
// factor, voice and block; sampler_load's seeds render its copy and leave it out.
TEST(RenderChoice, TheSeedsChooseEveryRender)
{
    for (const char* corpus : {"sampler_load", "granular_load", "sample_wav"}) {
        const bool wav = std::strcmp(corpus, "sample_wav") == 0;
        std::vector<int> kinds;
        bool copy = false, noCopy = false;
        for (const auto& in : Corpus(corpus)) {
            if (in.empty()) continue;
            const uint8_t b = wav ? in.back() : generatorfuzz::ChoiceByte(in.data(), in.size());
            const int k = Kind(generatorfuzz::RenderChoice::Of(b));
            if (std::find(kinds.begin(), kinds.end(), k) == kinds.end()) kinds.push_back(k);
            (b & 0x20 ? copy : noCopy) = true;
        }
        std::sort(kinds.begin(), kinds.end());
        EXPECT_EQ(kinds, AllKinds()) << corpus;
        if (!wav && std::strcmp(corpus, "sampler_load") == 0) {
            EXPECT_TRUE(copy);
            EXPECT_TRUE(noCopy);
        }
    }
}

}   // namespace
