// Main-thread cost of the sample players' imports: an SFZ instrument of 256 regions, each a
// one-second 16-bit WAV file of its own; a SoundFont 2 bank of 500 half-second samples with a
// preset per sample; and loading (parsing and validating) a bank of 5,000 instrument zones
// without importing it. The files are written once by the tests' fixture writers.
#include <string>
#include <vector>

#include "MsgBox.h"
#include "Sf2Fixture.h"
#include "TestSupport.h"
#include "WavFixture.h"
#include "modules/samplers/Sampler.h"
#include "modules/samplers/SoundFont.h"

#include <benchmark/benchmark.h>

namespace {

testsupport::TempDir& Folder()
{
    static testsupport::TempDir dir;
    return dir;
}

const std::string& SfzPath()
{
    static std::string path;
    if (path.empty()) {
        testsupport::WavFixture w;
        std::string text;
        for (int i = 0; i < 256; ++i) {
            const std::string name = "region" + std::to_string(i) + ".wav";
            testsupport::WriteBytes(Folder().file(name),
                                    w.Image(testsupport::SineSamples(110.0 + i, 0.5, 44100, 44100.0)));
            text += "<region> sample=" + name + " key=" + std::to_string(i % 120) + "\n";
        }
        path = Folder().file("big.sfz");
        testsupport::WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    }
    return path;
}

const std::string& BankPath()
{
    static std::string path;
    if (path.empty()) {
        path = Folder().file("big.sf2");
        testsupport::WriteBytes(path, testsupport::SimpleBank(500, 22050).Image());
    }
    return path;
}

// 100 instruments of 50 zones each over 50 samples, one preset per instrument.
const std::string& ZoneBankPath()
{
    static std::string path;
    if (path.empty()) {
        testsupport::Sf2Bank b = testsupport::SimpleBank(50, 64);
        b.instruments.clear();
        b.presets.clear();
        for (int i = 0; i < 100; ++i) {
            testsupport::Sf2Instrument in;
            for (int z = 0; z < 50; ++z)
                in.zones.push_back(
                    {testsupport::KeyRange(z * 2, z * 2 + 1), testsupport::SampleModes(1), testsupport::SampleId(z)});
            b.instruments.push_back(in);
            b.presets.push_back({"P", (uint16_t)(i & 0x7f), (uint16_t)(i >> 7), {{testsupport::Instrument(i)}}});
        }
        path = Folder().file("zones.sf2");
        testsupport::WriteBytes(path, b.Image());
    }
    return path;
}

int Quiet(const char*, const char*, const char**, int)
{
    return 1000;
}

void BM_ImportSfz256Regions(benchmark::State& state)
{
    const std::string& path = SfzPath();
    MsgBoxSetCallback(&Quiet);
    CSampler s;
    for (auto _ : state) {
        if (!s.ImportSfz(path.c_str()) || s.m_nSamples != 256) state.SkipWithError("import failed");
    }
    MsgBoxSetCallback(nullptr);
}
BENCHMARK(BM_ImportSfz256Regions)->Unit(benchmark::kMillisecond);

void BM_ImportSf2500Samples(benchmark::State& state)
{
    const std::string& path = BankPath();
    MsgBoxSetCallback(&Quiet);
    CSampler s;
    for (auto _ : state) {
        if (!s.ImportSoundFont(path.c_str()) || s.m_nSamples != 500) state.SkipWithError("import failed");
    }
    MsgBoxSetCallback(nullptr);
}
BENCHMARK(BM_ImportSf2500Samples)->Unit(benchmark::kMillisecond);

void BM_LoadBankOf5000Zones(benchmark::State& state)
{
    const std::string& path = ZoneBankPath();
    for (auto _ : state) {
        const int slot = LoadSoundFont(path.c_str());
        if (slot < 0) state.SkipWithError("load failed");
        UnloadSoundFont(slot);
    }
}
BENCHMARK(BM_LoadBankOf5000Zones)->Unit(benchmark::kMillisecond);

}   // namespace
