// The waveform writer of "Save...": the file it writes (format, size, samples equal to the
// module's table 0), the names it refuses, and an existing file replaced only when asked to.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KFile.h"
#include "KWavFile.h"
#include "MsgBox.h"
#include "modules/generators/Additive.h"
#include "panels/generators/WaveformSave.h"

namespace {

// Texts of the boxes shown so far, shared by all tests here; DataFolder empties it, so counts
// start at zero in each test.
std::vector<std::string> g_Messages;
int g_Answer = 1000;   // the first button ("OK", "Yes")

// Records a box instead of showing it and answers with g_Answer. A null text is stored as "", so
// the box still counts.
int RecordBox(const char*, const char* text, const char**, int)
{
    g_Messages.push_back(text ? text : "");
    return g_Answer;
}

// A temporary data folder with the "Waveforms" subfolder the writer puts its files in. It also
// owns the message box callback, so a test creates it before the first save and keeps it until the
// last check.
struct DataFolder {
    std::string root;
    DataFolder()
    {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array.
        char dir[] = "/tmp/wsaveXXXXXX";
        root = mkdtemp(dir) ? dir : "";
        mkdir((root + "/Waveforms").c_str(), 0755);
        g_Messages.clear();
        g_Answer = 1000;
        MsgBoxSetCallback(&RecordBox);
    }
    ~DataFolder()
    {
        MsgBoxSetCallback(nullptr);
        // The files go first and the folders from the inside out, because rmdir removes only an
        // empty directory.
        for (const std::string& f : Files()) unlink((root + "/Waveforms/" + f).c_str());
        rmdir((root + "/Waveforms").c_str());
        rmdir(root.c_str());
    }
    // Names come in the order readdir gives, which is not sorted, so whole lists are compared only
    // where one file is expected. Skipping a leading dot drops "." and "..".
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        if (DIR* d = opendir((root + "/Waveforms").c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }
    // A file that can't be opened gives an empty vector, the same as an empty file, so callers
    // check the size before they index into it.
    std::vector<unsigned char> Read(const std::string& name) const
    {
        std::vector<unsigned char> bytes;
        if (FILE* f = std::fopen((root + "/Waveforms/" + name).c_str(), "rb")) {
            // An int, so that EOF stays distinct from the byte 0xFF.
            int c;
            while ((c = std::fgetc(f)) != EOF) bytes.push_back((unsigned char)c);
            std::fclose(f);
        }
        return bytes;
    }
};

TEST(WaveformSave, WritesTheModulesFirstTable)
{
    DataFolder folder;
    CAdditive a;
    a.SetHarmonicPreset(0);
    // Values and knobs are changed before UpdateTables, so that Table(0), the reference for the
    // comparison below, is built after the changes.
    a.m_Data.m_pValuesA[4] = 0.3f;
    a.m_Data.m_pValuesB[4] = 0.2f;
    a.m_pMonics->SetValue(0.8f);
    a.m_pScale->SetValue(0.7f);
    a.m_pGibbs->SetValue(0.4f);
    a.UpdateTables();
    ASSERT_NE(a.Table(0), nullptr);

    // A frame RenderWaveformToSave left unwritten would keep 9.0 and show up as a large difference
    // from a table value that is not near 9.
    std::vector<float> table(kWaveformFrames, 9.0f);
    ASSERT_TRUE(RenderWaveformToSave(&a, table.data()));
    ASSERT_EQ(SaveWaveformFile(folder.root.c_str(), "W1", table.data()), EWaveformSave::kSaved);
    EXPECT_TRUE(g_Messages.empty());

    const std::vector<unsigned char> bytes = folder.Read("W1.wav");
    // 44 header bytes plus 4096 frames of 4 bytes: 44 + 16384 = 16428.
    ASSERT_EQ(bytes.size(), 16428u);
    KWavFile wav;
    wav.OpenFromMemory(bytes.data(), unsigned(bytes.size()));
    // Tag 3 is IEEE float in the WAV format, which goes with the 32 bits below.
    EXPECT_EQ(wav.GetFormatTag(), 3);
    EXPECT_EQ(wav.GetChannels(), 1);
    EXPECT_EQ(wav.GetBits(), 32);
    EXPECT_EQ(wav.GetSampleRate(), 44100);
    ASSERT_EQ(wav.GetFrames(), 4096u);
    double worst = 0.0;
    for (int i = 0; i < 4096; i++) {
        float v;
        // Copied byte by byte, since the sample data need not be aligned for a float.
        std::memcpy(&v, wav.GetData() + 4 * i, 4);
        worst = std::max(worst, (double)std::fabs(v - a.Table(0)[i]));
    }
    EXPECT_LT(worst, 1e-6);
    EXPECT_EQ(folder.Files(), std::vector<std::string>{"W1.wav"});   // nothing left aside
}

TEST(WaveformSave, RefusedNamesWriteNothing)
{
    DataFolder folder;
    const std::vector<float> table(kWaveformFrames, 0.5f);
    // The two lengths on either side of the limit: kWaveformNameMax characters are accepted, one
    // more is refused.
    const std::string longest(kWaveformNameMax, 'a');
    const std::string tooLong(kWaveformNameMax + 1, 'a');
    const char* refused[] = {"../x", "", "a/b", "..", ".hidden", "back\\slash", "line\nbreak", tooLong.c_str()};
    for (const char* name : refused) {
        // Cleared for each name, so the count of one below belongs to this name alone.
        g_Messages.clear();
        EXPECT_EQ(SaveWaveformFile(folder.root.c_str(), name, table.data()), EWaveformSave::kBadName) << name;
        EXPECT_EQ(g_Messages.size(), 1u) << name;
    }
    EXPECT_EQ(SaveWaveformFile(folder.root.c_str(), nullptr, table.data()), EWaveformSave::kBadName);
    EXPECT_TRUE(folder.Files().empty());
    // "../x" would resolve from "Waveforms" to x.wav in the root, where Files() doesn't look, so
    // that path is checked separately.
    struct stat st;
    EXPECT_NE(stat((folder.root + "/x.wav").c_str(), &st), 0);

    // The limit counts the name without ".wav", which is added to it.
    EXPECT_EQ(SaveWaveformFile(folder.root.c_str(), longest.c_str(), table.data()), EWaveformSave::kSaved);
    EXPECT_EQ(folder.Files(), std::vector<std::string>{longest + ".wav"});
}

TEST(WaveformSave, AnExistingFileIsReplacedOnlyWhenAskedTo)
{
    DataFolder folder;
    // Both values are exact in binary, so the sample read back can be compared with ==.
    const std::vector<float> first(kWaveformFrames, 0.25f), second(kWaveformFrames, -0.5f);
    ASSERT_EQ(SaveWaveformFile(folder.root.c_str(), "Keep", first.data()), EWaveformSave::kSaved);
    const std::vector<unsigned char> before = folder.Read("Keep.wav");

    // The question is the panel's ("Replace Keep?"): the writer itself shows nothing.
    EXPECT_EQ(SaveWaveformFile(folder.root.c_str(), "Keep", second.data()), EWaveformSave::kExists);
    EXPECT_TRUE(g_Messages.empty());
    EXPECT_EQ(folder.Read("Keep.wav"), before);

    // The fourth argument allows the replacement; the call above leaves it out and gets kExists.
    EXPECT_EQ(SaveWaveformFile(folder.root.c_str(), "Keep", second.data(), true), EWaveformSave::kSaved);
    const std::vector<unsigned char> after = folder.Read("Keep.wav");
    ASSERT_EQ(after.size(), 16428u);
    float v;
    // The first sample follows the 44 header bytes.
    std::memcpy(&v, &after[44], 4);
    EXPECT_EQ(v, -0.5f);
    EXPECT_EQ(folder.Files().size(), 1u);
}

TEST(WaveformSave, MissingFolderReportsAndChangesNothing)
{
    DataFolder folder;
    const std::vector<float> table(kWaveformFrames, 0.5f);
    // This folder doesn't exist, so it has no "Waveforms" inside to create the file in.
    const std::string missing = folder.root + "/nowhere";
    EXPECT_EQ(SaveWaveformFile(missing.c_str(), "W", table.data()), EWaveformSave::kFailed);
    ASSERT_EQ(g_Messages.size(), 1u);
    EXPECT_EQ(g_Messages[0], "Unable to create Wavefile");
    // A single folder name of 1500 characters is beyond the usual limit of 255, and has to end in
    // kFailed like any folder that can't be used.
    const std::string huge(1500, 'd');
    EXPECT_EQ(SaveWaveformFile(huge.c_str(), "W", table.data()), EWaveformSave::kFailed);
}

}   // namespace
