// The sample players' fuzz targets keep one patch for the whole process and start it over per
// input. Every seed input of the stored-chunk targets, played in turn through the kept patch,
// must render bit for bit what it renders in a patch of its own: nothing of an earlier input
// may reach a later one, or a fuzz finding would not replay from its input alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "GeneratorFuzzRig.h"
#include "KeptVoiceRig.h"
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

// What an input renders as the sampler_load target plays it (granular: the same rounds).
template <class M>
std::vector<float> Play(const std::vector<uint8_t>& input, bool fresh)
{
    std::vector<float> out;
    generatorfuzz::KeptVoiceRig<M> rig(fresh);
    rig.record = &out;
    generatorfuzz::LoadAndRenderOn<M>(rig, input.data(), input.size(),
                                      {{0, 100, -1, 0}, {17, 100, 1, 2}, {90, 0, -1, 0}}, true, [](M*) {});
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

TEST(KeptVoiceRig, EngineRateComesBack)
{
    const int rate = g_iSampleRate, rate2 = g_iSampleRate2;
    const float step = g_fStepLength;
    {
        generatorfuzz::KeptVoiceRig<CSampler> rig;
        EXPECT_EQ(g_iSampleRate, generatorfuzz::kFuzzRate);
        EXPECT_EQ(g_iSampleRate2, generatorfuzz::kFuzzRate);
    }
    EXPECT_EQ(g_iSampleRate, rate);
    EXPECT_EQ(g_iSampleRate2, rate2);
    EXPECT_EQ(g_fStepLength, step);
}

}   // namespace
