// guishot --editor envelope|step|pattern|scale on the built skin: the options, the note names
// of the note pattern in the log, and the pictures as a person sees them: the play marker at
// 0.4 of the time axis in the editor's colour 1, the curve types drawing different curves,
// the keyboard's lit and unlit keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "EnvelopeShot.h"
#include "GuiShot.h"

namespace {

GuiShotResult Shoot(const std::string& editor)
{
    GuiShotOptions o;
    o.dataFolder = std::string(MERVANE_BINARY_DIR) + "/data";
    o.editor = editor;
    GuiShotResult r;
    EXPECT_EQ(RunGuiShot(o, &r), 0) << r.error;
    return r;
}

bool Has(const GuiShotResult& r, const std::string& line)
{
    for (const std::string& l : r.log)
        if (l == line) return true;
    return false;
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

TEST(EnvelopeShot, OptionsAreParsed)
{
    struct Case {
        const char* editor;
        bool ok;
    } cases[] = {{"envelope", true}, {"envelope:0", true},  {"envelope:3", true}, {"step", true},   {"pattern", true},
                 {"scale", true},    {"envelope:4", false}, {"envelope:", false}, {"steps", false}, {"Scale", false}};
    for (const Case& c : cases) {
        const char* args[] = {"guishot", "--editor", c.editor};
        GuiShotOptions o;
        std::string error;
        EXPECT_EQ(ParseGuiShotArguments(3, args, &o, &error), c.ok) << c.editor;
        EXPECT_EQ(IsEnvelopeEditorSpec(c.editor), c.ok) << c.editor;
        if (c.ok) {
            EXPECT_EQ(o.editor, c.editor);
        } else {
            EXPECT_FALSE(error.empty()) << c.editor;
        }
    }
}

TEST(EnvelopeShot, ThePicturesShowTheCurvesTheMarkerAndTheNames)
{
    // The play marker: one column at 0.4 of the span between the margins, its colour down the
    // whole editor (the Ivory skin draws no trail).
    const GuiShotResult env = Shoot("envelope");
    EXPECT_TRUE(Has(env, "points 4, loop 1..2, play x 301"));
    const Frame f = EditorFrame(env);
    ASSERT_GT(f.w, 0);
    const int margin = (4 * 25 + 10) / 20;   // four twentieths of Ivory's 25-pixel cell
    const int markerX = f.x + margin + int(0.4f * float(f.w - 2 * margin) + 0.5f);
    EXPECT_EQ(markerX, f.x + 301);
    const uint32_t marker = Pixel(env, markerX, f.y + 5);
    for (int y = f.y; y < f.y + f.h; y += 7) EXPECT_EQ(Pixel(env, markerX, y), marker) << y;
    EXPECT_NE(Pixel(env, markerX - 2, f.y + 5), marker);

    // The four curve types draw four different pictures of the same points.
    std::vector<std::vector<uint32_t>> pictures;
    for (const char* type : {"envelope:0", "envelope:1", "envelope:2", "envelope:3"})
        pictures.push_back(Shoot(type).pixels);
    for (size_t a = 0; a < pictures.size(); a++)
        for (size_t b = 0; b < a; b++) EXPECT_NE(pictures[a], pictures[b]) << "types " << a << " and " << b;
    EXPECT_EQ(pictures[1], env.pixels) << "the default curve is exponential";

    // The note pattern: 24 steps, every step on but the one switched off, with its name.
    const GuiShotResult notes = Shoot("pattern");
    EXPECT_TRUE(Has(notes, "points 64, loop 0..24, play x 301"));
    EXPECT_TRUE(Has(notes, "step 0 C-5"));
    EXPECT_TRUE(Has(notes, "step 2 E-5"));
    EXPECT_TRUE(Has(notes, "step 11 -"));
    EXPECT_TRUE(Has(notes, "step 13 C-6"));
    EXPECT_FALSE(Has(notes, "step 24 C-5"));

    // The keyboard: C (lit, in C major) and C# (not in it) in different colours, the step
    // picture's marker absent.
    const GuiShotResult keys = Shoot("scale");
    const int p = (f.w - 10) / 7;
    const uint32_t c = Pixel(keys, f.x + 10 + 3, f.y + f.h - 10),
                   cs = Pixel(keys, f.x + 10 + (p - 2) / 2 + 3, f.y + 10),
                   d = Pixel(keys, f.x + 10 + (p - 2) + 3, f.y + f.h - 10);
    EXPECT_NE(c, cs);
    EXPECT_NE(c, d) << "C is lit more than D";
    EXPECT_NE(Pixel(keys, markerX, f.y + f.h / 2), marker);
}
