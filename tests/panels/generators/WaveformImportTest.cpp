// The harmonic import of the "Additive" and "Pad" panels: levels of one-period files at every
// bit depth, the first channel of stereo files, and the files it refuses (with their messages)
// leaving the harmonics exactly as they were.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "KFile.h"
#include "MsgBox.h"
#include "WavFixture.h"
#include "modules/generators/Additive.h"
#include "panels/generators/WaveformImport.h"

using testsupport::WavFixture;

namespace {

// Shared by the message box callback and the tests. A test reads only its own boxes as long as it
// makes a Messages object before it imports.
std::vector<std::string> g_Messages;

int RecordBox(const char*, const char* text, const char**, int)
{
    // A null text is kept as an empty entry: std::string cannot be built from a null pointer, and
    // the box still has to count.
    g_Messages.push_back(text ? text : "");
    return 1000;
}

// Routes message boxes into g_Messages for the life of the object. The destructor takes the
// callback out even when a failed ASSERT leaves the test early. Two objects must not overlap,
// since the first to go would remove the callback for both.
struct Messages {
    Messages()
    {
        g_Messages.clear();
        MsgBoxSetCallback(&RecordBox);
    }
    ~Messages() { MsgBoxSetCallback(nullptr); }
    std::string Last() const { return g_Messages.empty() ? "" : g_Messages.back(); }
};

// One cycle of a sine over `frames` frames, in every channel the fixture asks for; with two
// channels the right one holds the third harmonic instead.
std::vector<float> OneCycle(unsigned frames, int channels, double amplitude = 1.0)
{
    // Samples are interleaved: frame i starts at i * channels, so frame 5 of a stereo cycle sits
    // at 10 (left) and 11 (right).
    std::vector<float> x(size_t(frames) * channels);
    for (unsigned i = 0; i < frames; i++) {
        const double t = 6.283185307179586 * i / frames;
        x[size_t(i) * channels] = float(amplitude * std::sin(t));
        if (channels == 2) x[size_t(i) * 2 + 1] = float(amplitude * std::sin(3 * t));
    }
    return x;
}

// Harmonics that differ from anything an import makes, to see them kept.
void Mark(CAdditiveData& d)
{
    // The magnitude grows by 0.0001 per index, so values that moved to another index show up as
    // well as values that were overwritten.
    for (int i = 0; i < d.m_iCount; i++) {
        d.m_pValuesA[i] = 0.25f + i * 1e-4f;
        d.m_pValuesB[i] = 0.125f;
    }
    d.m_bChanged = 0;
}

// Compares exactly, which works because the expressions are the ones Mark stores; change both
// together. A raised m_bChanged counts as a change too, even when the values are intact.
bool Marked(const CAdditiveData& d)
{
    for (int i = 0; i < d.m_iCount; i++)
        if (d.m_pValuesA[i] != 0.25f + i * 1e-4f || d.m_pValuesB[i] != 0.125f) return false;
    return d.m_bChanged == 0;
}

struct LevelCase {
    const char* what;
    int bits;
    int channels;
    // Tells the two 32-bit encodings apart: false writes floats, true integers.
    bool integer32;
    unsigned frames;
};

TEST(WaveformImport, OnePeriodImportsAtUnitLevelAtEveryDepth)
{
    // The lengths run from 777 to 10000 frames under the same bounds, so the imported level must
    // not depend on the file's length.
    const LevelCase cases[] = {
        {"float, 4096 frames", 32, 1, false, 4096},
        {"16-bit full scale", 16, 1, false, 4096},
        {"24-bit, 1000 frames", 24, 1, false, 1000},
        {"32-bit integers", 32, 1, true, 777},
        {"16-bit stereo: the left channel", 16, 2, false, 2048},
        {"float, 10000 frames", 32, 1, false, 10000},
    };
    for (const LevelCase& c : cases) {
        SCOPED_TRACE(c.what);
        Messages m;
        WavFixture w;
        w.bits = c.bits;
        w.channels = c.channels;
        w.integer32 = c.integer32;
        const std::vector<uint8_t> image = w.Image(OneCycle(c.frames, c.channels));
        CAdditiveData d;
        // Mark leaves about 0.25 in each of the first harmonics and clears the flag, so the checks
        // below pass only if the import overwrote the values and raised m_bChanged itself.
        Mark(d);
        ASSERT_TRUE(ImportWaveImage(image.data(), image.size(), &d)) << m.Last();
        EXPECT_TRUE(g_Messages.empty());
        EXPECT_EQ(d.m_bChanged, 1);
        // Index 0 is the fundamental, so the third harmonic would appear at index 2.
        EXPECT_NEAR(d.m_pValuesA[0], 1.0, 0.02);
        EXPECT_LT(d.m_pValuesA[1], 0.01);
        EXPECT_LT(d.m_pValuesA[2], 0.01);   // the right channel's third harmonic is not taken
        // Phases are fractions of a cycle, with both 0 and 1 allowed.
        for (int i = 0; i < kAdditiveHarmonics; i++) {
            ASSERT_GE(d.m_pValuesB[i], 0.0f);
            ASSERT_LE(d.m_pValuesB[i], 1.0f);
        }
    }
}

TEST(WaveformImport, PhaseFollowsTheShapeOfTheCycle)
{
    // A cosine leads a sine by a quarter of a cycle; the Hermite read sits one frame late,
    // which at 4096 frames moves the phase by 1/4096 of a cycle.
    std::vector<float> cosine(4096);
    for (int i = 0; i < 4096; i++) cosine[i] = float(0.5 * std::cos(6.283185307179586 * i / 4096));
    WavFixture w;
    w.bits = 32;
    const std::vector<uint8_t> image = w.Image(cosine);
    CAdditiveData d;
    Messages m;
    ASSERT_TRUE(ImportWaveImage(image.data(), image.size(), &d));
    // The level stays at the file's own 0.5; the import does not scale the cycle up to 1.
    EXPECT_NEAR(d.m_pValuesA[0], 0.5, 0.01);
    // The one-frame delay is about 0.00024 of a cycle, so the tolerance leaves room for roughly
    // eight frames.
    EXPECT_NEAR(d.m_pValuesB[0], 0.25, 0.002);
}

TEST(WaveformImport, ConstantFileHasNoHarmonics)
{
    // Four frames is the shortest length accepted; RefusedCases has three frames turned away.
    for (unsigned frames : {4u, 4096u, 50000u}) {
        WavFixture w;
        w.bits = 24;
        const std::vector<uint8_t> image = w.Image(std::vector<float>(frames, 0.6f));
        CAdditiveData d;
        Messages m;
        ASSERT_TRUE(ImportWaveImage(image.data(), image.size(), &d)) << frames;
        for (int i = 0; i < kAdditiveHarmonics; i++) ASSERT_LT(d.m_pValuesA[i], 1e-6f) << frames << " " << i;
    }
}

TEST(WaveformImport, LargestFileImportsAndOneFrameMoreIsRefused)
{
    WavFixture w;
    w.bits = 16;
    std::vector<uint8_t> image = w.Image(OneCycle(kImportMaxFrames, 1));
    CAdditiveData d;
    Mark(d);
    Messages m;
    ASSERT_TRUE(ImportWaveImage(image.data(), image.size(), &d)) << m.Last();
    EXPECT_NEAR(d.m_pValuesA[0], 1.0, 0.02);

    image = w.Image(OneCycle(kImportMaxFrames + 1, 1));
    // The successful import above replaced the marks and raised the flag, so they are set again
    // before the refusal is checked.
    Mark(d);
    EXPECT_FALSE(ImportWaveImage(image.data(), image.size(), &d));
    EXPECT_EQ(m.Last(), "sorry, wavefile too big for importing!");
    EXPECT_TRUE(Marked(d));
}

struct RefusedCase {
    const char* what;
    std::vector<uint8_t> image;
    const char* message;
};

// Builds an image without a format chunk and appends one behind the data, so that only the order
// of the chunks is wrong.
std::vector<uint8_t> FormatAfterData()
{
    WavFixture w;
    w.omitFormat = true;
    std::vector<uint8_t> img = w.Image(OneCycle(64, 1));
    const uint8_t fmt[24] = {'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0, 0x44, 0xac, 0, 0,
                             0x88, 0x58, 1, 0, 2, 0, 16, 0};
    img.insert(img.end(), fmt, fmt + 24);
    // The RIFF size at offset 4 counts everything after the first eight bytes. It has to follow
    // the added chunk, or the file could be refused for its size instead.
    const uint32_t riff = uint32_t(img.size() - 8);
    std::memcpy(&img[4], &riff, 4);
    return img;
}

// The fixture is reset between groups because its settings stick: a leftover dataSizeField, for
// example, would spoil the cases after it.
std::vector<RefusedCase> RefusedCases()
{
    std::vector<RefusedCase> cases;
    WavFixture w;
    w.bits = 8;
    cases.push_back({"8 bits", w.Image(OneCycle(64, 1)), "sorry, only 16, 24 and 32 bit samples are supported"});
    w = WavFixture();
    w.channels = 3;
    // 192 samples make 64 frames of three channels, so the length is no reason to refuse it.
    cases.push_back({"3 channels", w.Image(std::vector<float>(3 * 64, 0.5f)),
                     "Sorry, only mono or stereo samples are supported"});
    w = WavFixture();
    cases.push_back({"3 frames", w.Image({0.1f, 0.5f, -0.2f}), "Unable to read Wavefile"});
    cases.push_back({"no frames", w.Image({}), "Unable to read Wavefile"});
    w.dataSizeField = 1000000;
    cases.push_back({"data size beyond the file", w.Image(OneCycle(64, 1)), "Unable to read Wavefile"});
    w = WavFixture();
    w.formatTag = 2;
    cases.push_back({"format tag 2", w.Image(OneCycle(64, 1)), "Wavefile has unsupported format"});
    w = WavFixture();
    w.formatTag = 3;
    cases.push_back({"float tag with 16 bits", w.Image(OneCycle(64, 1)), "Wavefile has unsupported format"});
    w = WavFixture();
    w.extensibleFormat = 1;
    w.otherTail = true;
    cases.push_back({"extensible of another family", w.Image(OneCycle(64, 1)), "Wavefile has unsupported format"});
    w = WavFixture();
    w.omitFormat = true;
    cases.push_back({"no format chunk", w.Image(OneCycle(64, 1)), "Unable to read Wavefile"});
    cases.push_back({"format after data", FormatAfterData(), "Unable to read Wavefile"});
    w = WavFixture();
    // Only a float file can carry a NaN; one bad sample among 64 is enough to refuse the whole
    // file.
    w.bits = 32;
    std::vector<float> nan = OneCycle(64, 1);
    nan[10] = std::nanf("");
    cases.push_back({"a float that is not a number", w.Image(nan), "Wavefile has unsupported format"});
    const char* text = "not a wave file at all";
    cases.push_back({"text", std::vector<uint8_t>(text, text + std::strlen(text)), "Unable to read Wavefile"});
    return cases;
}

TEST(WaveformImport, RefusedFilesKeepTheHarmonics)
{
    for (const RefusedCase& c : RefusedCases()) {
        SCOPED_TRACE(c.what);
        CAdditiveData d;
        Mark(d);
        Messages m;
        EXPECT_FALSE(ImportWaveImage(c.image.data(), c.image.size(), &d));
        // Exactly one box per refused file: neither a silent failure nor a second message.
        EXPECT_EQ(g_Messages.size(), 1u);
        EXPECT_EQ(m.Last(), c.message);
        EXPECT_TRUE(Marked(d));
    }
}

TEST(WaveformImport, ExtensibleIntegerAndFloatImport)
{
    for (int bits : {16, 32}) {
        WavFixture w;
        w.bits = bits;
        // The extensible header names the sample encoding itself: 3 for the 32-bit floats, 1 for
        // the 16-bit integers.
        w.extensibleFormat = bits == 32 ? 3 : 1;
        const std::vector<uint8_t> image = w.Image(OneCycle(512, 1));
        CAdditiveData d;
        Messages m;
        EXPECT_TRUE(ImportWaveImage(image.data(), image.size(), &d)) << bits << " " << m.Last();
        EXPECT_NEAR(d.m_pValuesA[0], 1.0, 0.02);
    }
}

TEST(WaveformImport, ChosenFileIsReadFromDiskWhileABankArchiveIsCurrent)
{
    // mkdtemp writes the final name into this buffer, so it must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/wimportXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/sine.wav";
    WavFixture w;
    ASSERT_TRUE(testsupport::WriteBytes(path, w.Image(OneCycle(4096, 1))));
    const std::string archive = std::string(dir) + "/bank.zip";
    // The archive holds no sine.wav, so an import that looked there instead of on disk would fail.
    ASSERT_TRUE(testsupport::WriteBytes(archive, {'P', 'K', 5, 6}));
    KFile::SetDataFile(archive.c_str());
    CAdditiveData d;
    Mark(d);
    Messages m;
    const bool imported = ImportWavefile(path.c_str(), &d);
    // The data file is static state that outlives the test, so it is reset before any check; the
    // result waits in a local.
    KFile::SetDataFile(nullptr);
    EXPECT_TRUE(imported) << m.Last();
    EXPECT_NEAR(d.m_pValuesA[0], 1.0, 0.02);

    Mark(d);
    EXPECT_FALSE(ImportWavefile((std::string(dir) + "/missing.wav").c_str(), &d));
    EXPECT_EQ(m.Last(), "Unable to read Wavefile");
    EXPECT_TRUE(Marked(d));
    // The files go first, because rmdir removes only an empty directory.
    unlink(path.c_str());
    unlink(archive.c_str());
    rmdir(dir);
}

}   // namespace
