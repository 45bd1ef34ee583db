// The waveform list of the additive panels: shapes first, then the files in list order, names
// cut to 19 characters, at most 50 combo items while every index keeps its name.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "gui/Resource.h"
#include "panels/generators/WaveformList.h"

namespace {

// The buffer starts out uninitialised, so this relies on WaveformName ending it with a null for a
// bad index too: -1 and 8 are expected to read back as "".
std::string Name(const KStringArray<256>& files, int index)
{
    char out[kWaveformItemChars + 1];
    WaveformName(files, index, out, sizeof out);
    return out;
}

TEST(WaveformList, ShapesThenFilesAndNamesCut)
{
    KStringArray<256> files;
    ASSERT_TRUE(files.Add("Organ"));
    ASSERT_TRUE(files.Add("A name well beyond nineteen characters"));
    // Conversion marks in a file name must come back unchanged, as plain text and not as a format
    // string.
    ASSERT_TRUE(files.Add("%s%n%99999d"));
    EXPECT_EQ(WaveformIndexCount(files), 8);
    // Five shapes take indices 0 to 4, so file n has index 5 + n. The cut name ends in a space,
    // its 19th character.
    const char* expected[] = {"Saw", "Square", "Tri", "Ramp", "Sine", "Organ", "A name well beyond ", "%s%n%99999d"};
    for (int i = 0; i < 8; i++) EXPECT_EQ(Name(files, i), expected[i]) << i;
    EXPECT_EQ(Name(files, -1), "");
    EXPECT_EQ(Name(files, 8), "");
    // Four bytes hold three characters and the terminator, so "Square" becomes "Squ".
    char small[4];
    WaveformName(files, 1, small, sizeof small);
    EXPECT_STREQ(small, "Squ");

    KWaveformItems items;
    EXPECT_EQ(FillWaveformItems(files, &items), 8);
    EXPECT_STREQ(items.names[6], "A name well beyond ");
}

TEST(WaveformList, SixtyFilesGiveFiftyItemsAndEveryIndexAName)
{
    KStringArray<256> files;
    for (int i = 0; i < 60; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "W%02d", i);
        ASSERT_TRUE(files.Add(name));
    }
    EXPECT_EQ(WaveformIndexCount(files), 65);
    KWaveformItems items;
    ASSERT_EQ(FillWaveformItems(files, &items), kWaveformListItems);
    EXPECT_STREQ(items.names[4], "Sine");
    EXPECT_STREQ(items.names[5], "W00");
    // The last item, 49, is file 49 - 5 = 44. Indices 50 to 64 have no item but still give W45 to
    // W59.
    EXPECT_STREQ(items.names[49], "W44");
    EXPECT_EQ(Name(files, 50), "W45");
    EXPECT_EQ(Name(files, 64), "W59");
    EXPECT_EQ(Name(files, 65), "");
}

}   // namespace
