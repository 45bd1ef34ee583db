// Writes the seed corpora of the import fuzz targets: fuzz/corpus/sf2/ (banks from the tests'
// SoundFont writer, good and damaged) and fuzz/corpus/sfz/ (instrument texts naming the WAV files
// that fuzz/sfz.cpp writes beside them). Build and run: scripts/make-import-seeds.sh
#include <cstdio>
#include <string>
#include <vector>

#include "Sf2Fixture.h"

using namespace testsupport;

namespace {

bool Write(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

bool Text(const std::string& path, const std::string& text)
{
    return Write(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// A bank as it is ("<name>.sf2") and, beside it, as each of the sf2 target's other two ways to
// take it: the byte a third of the way in chooses them (bit 1: walk the presets in a reader
// slot; otherwise import, bit 0: into a "Granular" rather than a "Sampler"), so every bank
// reaches every way ("<name>.walk.sf2", "<name>.sampler.sf2", "<name>.granular.sf2").
bool Bank(const std::string& folder, const std::string& name, const std::vector<uint8_t>& image)
{
    bool ok = Write(folder + name + ".sf2", image);
    if (image.size() <= 8) return ok;
    const size_t at = image.size() / 3;
    const int own = image[at] & 2 ? 2 : image[at] & 1;
    const char* const ways[] = {"sampler", "granular", "walk"};
    for (int way = 0; way < 3; ++way) {
        if (way == own) continue;
        std::vector<uint8_t> routed = image;
        routed[at] = (uint8_t)((routed[at] & ~3) | way);
        ok &= Write(folder + name + "." + ways[way] + ".sf2", routed);
    }
    return ok;
}

}   // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-import-seeds <fuzz/corpus folder>\n");
        return 2;
    }
    const std::string sf2 = std::string(argv[1]) + "/sf2/", sfz = std::string(argv[1]) + "/sfz/";
    bool ok = true;

    Sf2Bank split = SimpleBank(3, 64);
    split.instruments = {{"Split", {{KeyRange(36, 47), SampleId(0)}, {KeyRange(48, 60), SampleId(2)}}}};
    split.presets = {{"Piano", 0, 0, {{Instrument(0)}}}};
    ok &= Bank(sf2, "split", split.Image());

    Sf2Bank stereo = SimpleBank(6, 48);
    stereo.samples[4].link = 5;
    stereo.samples[5].link = 4;
    stereo.samples[4].type = 4;
    stereo.samples[5].type = 2;
    ok &= Bank(sf2, "stereo", stereo.Image());

    Sf2Bank loops = SimpleBank(2, 200);
    loops.samples[0].loopStart = 40;
    loops.samples[0].loopEnd = 150;
    loops.instruments[0].zones = {{KeyRange(0, 60)},
                                  {SampleModes(1), {2, 10}, {3, 0xFFF6}, RootKey(72), SampleId(0)},
                                  {VelRange(10, 90), SampleModes(3), {45, 1}, SampleId(1)}};
    loops.presets = {{"A", 0, 0, {{KeyRange(20, 100), Instrument(0)}}},
                     {"B", 5, 0, {{Instrument(1)}}},
                     {"Drums", 0, 128, {{Instrument(1)}}}};
    ok &= Bank(sf2, "loops", loops.Image());

    Sf2Bank rom = SimpleBank(3, 32);
    rom.irom = true;
    rom.samples[1].type = 0x8001;
    rom.samples[1].rawStart = 0x10000000;
    rom.samples[1].rawEnd = 0xFFFFFFFF;
    rom.samples[1].rawLoopStart = 0x10000000;
    rom.samples[1].rawLoopEnd = 0x10000000;
    ok &= Bank(sf2, "rom", rom.Image());

    Sf2Bank info = SimpleBank(2, 32);
    info.inamSizeField = 0xFFFFFFFF;
    ok &= Bank(sf2, "info_size", info.Image());

    Sf2Bank negative = SimpleBank(2, 32);
    negative.instruments[1].zones[0][0] = SampleId(0xFFFF);
    ok &= Bank(sf2, "negative_sample", negative.Image());

    Sf2Bank last = SimpleBank(2, 32);
    last.terminalPresetBag = 0xFFFF;
    last.terminalInstGen = 0xFFF0;
    ok &= Bank(sf2, "last_records", last.Image());

    Sf2Bank cut = SimpleBank(3, 64);
    cut.pdtaFirst = true;
    cut.cutAt = (int64_t)cut.Image().size() - 100;
    ok &= Bank(sf2, "cut_smpl", cut.Image());

    // More samples than a list holds (the import keeps 512 and says so), each of one point, with
    // one instrument and one preset: the largest seed sets the longest input the fuzzer makes,
    // and every input is written to a file, so this one stays as small as that allows while an
    // INFO text can still reach its 65,535-byte cap.
    Sf2Bank many = SimpleBank(513, 1);
    many.instruments.resize(1);
    many.presets.resize(1);
    ok &= Write(sf2 + "many.sf2", many.Image());

    Sf2Bank unnamed = SimpleBank(1, 16);
    unnamed.withName = false;
    unnamed.samples[0].pitch = 255;
    ok &= Bank(sf2, "unnamed", unnamed.Image());

    ok &= Text(sfz + "piano.sfz", "<region> sample=a.wav lokey=c4 hikey=e4\n<region> sample=b.wav key=a3\n");
    ok &= Text(sfz + "pair.sfz",
               "<region> sample=l.wav pan=-100 lovel=1 hivel=64\n"
               "<region> sample=r.wav pan=100 lovel=1 hivel=64\n");
    ok &= Text(sfz + "groups.sfz",
               "// an instrument\n<global> hivel=100\n<group> lokey=30 hikey=50\n"
               "<region> sample=sub\\c.wav pitch_keycenter=c#3\n<region>\tsample=a.wav\thikey=40\n"
               "<control> lokey=1\n<region> sample=loop.wav loopmode=loop_continuous // loops\n");
    ok &= Text(sfz + "loops.sfz",
               "<region> sample=loop.wav loopmode=no_loop\n"
               "<region> sample=a.wav loopmode=loop_sustain loopstart=10 loopend=900\n"
               "<region> sample=f24.wav loopstart=5 loopend=50\n");
    ok &= Text(sfz + "paths.sfz", "<region> sample=../up.wav\n<region> sample=./a.wav\n");
    ok &= Text(sfz + "refused.sfz", "<region> sample=../../x.wav\n");
    if (!ok) std::fprintf(stderr, "make-import-seeds: a seed could not be written\n");
    return ok ? 0 : 1;
}
