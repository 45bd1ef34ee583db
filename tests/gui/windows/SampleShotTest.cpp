// guishot --editor sample[:stereo][:float] | samplemap on the built skin: the options, the log
// of a selection drag and of key-map edits, and the pictures as a person sees them: the
// selection's columns, the play cursor at 0.6 s down the whole editor, the loop start line,
// the lit keys of the key map.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "GuiShot.h"
#include "SampleShot.h"

namespace {

GuiShotResult Shoot(const std::string& editor, const std::vector<std::string>& events = {})
{
    std::vector<const char*> args = {"guishot", "--editor", editor.c_str()};
    for (const std::string& e : events) {
        args.push_back("--do");
        args.push_back(e.c_str());
    }
    GuiShotOptions o;
    std::string error;
    EXPECT_TRUE(ParseGuiShotArguments(int(args.size()), args.data(), &o, &error)) << error;
    o.dataFolder = std::string(MERVANE_BINARY_DIR) + "/data";
    GuiShotResult r;
    EXPECT_EQ(RunGuiShot(o, &r), 0) << r.error;
    return r;
}

int Count(const GuiShotResult& r, const std::string& line)
{
    int n = 0;
    for (const std::string& l : r.log) n += l == line;
    return n;
}

struct Frame {
    int x = 0, y = 0, w = 0, h = 0;
};

Frame EditorFrame(const GuiShotResult& r)
{
    Frame f;
    for (const std::string& l : r.log)
        if (std::sscanf(l.c_str(), "editor %d %d %d %d", &f.x, &f.y, &f.w, &f.h) == 4) break;
    return f;
}

uint32_t Pixel(const GuiShotResult& r, int x, int y)
{
    return r.pixels.at(size_t(y) * size_t(r.width) + size_t(x)) & 0xFFFFFF;
}

}   // namespace

TEST(SampleShot, OptionsAreParsed)
{
    struct Case {
        const char* editor;
        bool ok;
    } cases[] = {{"sample", true},         {"sample:stereo", true},       {"sample:float", true},
                 {"sample:stereo:float", true}, {"samplemap", true},      {"sample:float:stereo", false},
                 {"sample:mono", false},   {"samplemap:stereo", false},   {"sample:", false}};
    for (const Case& c : cases) {
        const char* args[] = {"guishot", "--editor", c.editor};
        GuiShotOptions o;
        std::string error;
        EXPECT_EQ(ParseGuiShotArguments(3, args, &o, &error), c.ok) << c.editor;
        EXPECT_EQ(IsSampleEditorSpec(c.editor), c.ok) << c.editor;
        if (!c.ok) {
            EXPECT_FALSE(error.empty()) << c.editor;
        }
    }
}

TEST(SampleShot, SelectionDragLogAndPicture)
{
    const GuiShotResult plain = Shoot("sample:stereo:float");
    const Frame f = EditorFrame(plain);
    ASSERT_GT(f.w, 100);
    // A shift drag over 0.2 .. 0.35 of the width: one release, the frames under both ends.
    const int x0 = f.x + f.w / 5, x1 = f.x + f.w * 35 / 100, y = f.y + f.h / 2;
    const GuiShotResult sel = Shoot("sample:stereo:float", {"drag " + std::to_string(x0) + " " + std::to_string(y) +
                                                                " " + std::to_string(x1) + " " + std::to_string(y) +
                                                                " shift"});
    EXPECT_EQ(Count(sel, "notify 9601 release"), 1);
    const int s = int(int64_t(x0 - f.x) * 44100 / f.w), e = int(int64_t(x1 - f.x) * 44100 / f.w);
    EXPECT_EQ(Count(sel, "selection " + std::to_string(s) + " " + std::to_string(e)), 1);
    EXPECT_EQ(Count(sel, "loop 22050 44099"), 1);
    EXPECT_EQ(Count(sel, "view 0 zoom 1"), 1);
    // The selection's columns change colour over the full height; outside nothing changed.
    const int mid = (x0 + x1) / 2;
    EXPECT_NE(Pixel(sel, mid, f.y + 1), Pixel(plain, mid, f.y + 1));
    EXPECT_NE(Pixel(sel, mid, f.y + f.h - 2), Pixel(plain, mid, f.y + f.h - 2));
    EXPECT_EQ(Pixel(sel, x0 - 3, f.y + 1), Pixel(plain, x0 - 3, f.y + 1));
    // The play cursor at 0.6 s: one colour down the whole editor (the Ivory skin has no trail),
    // which its neighbour does not share; the loop start line at 0.5 s likewise.
    for (int at : {f.x + f.w * 6 / 10, f.x + f.w / 2}) {
        const uint32_t line = Pixel(plain, at, f.y + f.h / 2 - 7);
        int same = 0;
        for (int yy = f.y; yy < f.y + f.h; yy++) same += Pixel(plain, at, yy) == line;
        EXPECT_EQ(same, f.h) << at;
        EXPECT_NE(Pixel(plain, at - 3, f.y + f.h / 2 - 7), line) << at;
    }
}

TEST(SampleShot, KeyMapEditsAndLitKeys)
{
    const GuiShotResult map = Shoot("samplemap");
    const Frame f = EditorFrame(map);
    ASSERT_GT(f.w, 100);
    EXPECT_EQ(Count(map, "keys 31-54"), 1);
    EXPECT_EQ(Count(map, "vel 20-127"), 1);
    // The two lit notes (24 and 67) show in one colour at the foot of their keys, and no other
    // key has it.
    const int footY = f.y + f.h - 4;
    std::vector<int> lit;
    const uint32_t litColour = [&] {
        std::vector<uint32_t> row;
        for (int x = f.x; x < f.x + f.w; x++) row.push_back(Pixel(map, x, footY));
        // The rarest colour of the keyboard's foot row is the lit keys'.
        uint32_t best = row[0];
        size_t fewest = row.size();
        for (uint32_t c : row) {
            size_t n = 0;
            for (uint32_t d : row) n += d == c;
            if (n < fewest) fewest = n, best = c;
        }
        return best;
    }();
    int runs = 0;
    for (int x = f.x + 1; x < f.x + f.w; x++)
        runs += Pixel(map, x, footY) == litColour && Pixel(map, x - 1, footY) != litColour;
    EXPECT_EQ(runs, 2);
    // A plain click on the keyboard sets the root key, a shift drag in the map the low corner.
    const GuiShotResult edited = Shoot("samplemap", {"click " + std::to_string(f.x + f.w / 2) + " " +
                                                         std::to_string(footY),
                                                     "drag " + std::to_string(f.x + f.w / 2) + " " +
                                                         std::to_string(f.y + 20) + " " +
                                                         std::to_string(f.x + f.w / 2) + " " +
                                                         std::to_string(f.y + 10) + " shift"});
    EXPECT_EQ(Count(edited, "notify 9601 release"), 2);
    int root = -1;
    for (const std::string& l : edited.log) std::sscanf(l.c_str(), "root %d", &root);
    EXPECT_GE(root, 55);
    EXPECT_LE(root, 67);
    int low = -1, high = -1, vlow = -1, vhigh = -1;
    for (const std::string& l : edited.log) {
        std::sscanf(l.c_str(), "keys %d-%d", &low, &high);
        std::sscanf(l.c_str(), "vel %d-%d", &vlow, &vhigh);
    }
    EXPECT_EQ(low, root) << "the corner and the click lie over the same key";
    EXPECT_EQ(high, low) << "the low corner above the old high key lifts it along";
    EXPECT_GT(vhigh, 110);
    EXPECT_EQ(vlow, 20);
}
