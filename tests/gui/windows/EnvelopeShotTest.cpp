// guishot --editor envelope|step|pattern|scale on the built skin: the options, the note names
// of the note pattern in the log, and the pictures as a person sees them: the play marker at
// 0.4 of the time axis in the editor's colour 1, the curve types drawing different curves,
// the keyboard's lit and unlit keys.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "EnvelopeShot.h"
#include "GuiScript.h"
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

// ---------------------------------------------------------------------------------------
// Scripted runs: events on the editor and what --calls prints of them.

namespace {

struct ShotPoint {
    float t = 0, v = 0, c = 0, d = 0;
};

GuiShotResult Script(const std::string& editor, const std::vector<std::string>& lines)
{
    GuiShotOptions o;
    o.dataFolder = std::string(MERVANE_BINARY_DIR) + "/data";
    o.editor = editor;
    o.calls = true;
    for (const std::string& line : lines) {
        GuiCommand c;
        std::string error;
        EXPECT_TRUE(ParseGuiCommand(line, &c, &error)) << line << ": " << error;
        o.commands.push_back(c);
    }
    GuiShotResult r;
    EXPECT_EQ(RunGuiShot(o, &r), 0) << r.error;
    return r;
}

std::vector<ShotPoint> Points(const GuiShotResult& r)
{
    std::vector<ShotPoint> points;
    for (const std::string& l : r.log) {
        int i = 0;
        ShotPoint p;
        if (std::sscanf(l.c_str(), "point %d %f %f %f %f", &i, &p.t, &p.v, &p.c, &p.d) == 5) points.push_back(p);
    }
    return points;
}

int Count(const GuiShotResult& r, const std::string& line)
{
    int n = 0;
    for (const std::string& l : r.log) n += l == line;
    return n;
}

// The editor's geometry in the Ivory skin (25-pixel cell): margins u(4) left and right, u(3)
// (u(15) for the note pattern) at the top, u(2) at the bottom, in root pixels.
struct Geometry {
    Frame f;
    int top;
    int X(float t, float d = 1.0f) const
    {
        const int m = 5;
        return f.x + m + int((t / d) * float(f.w - 2 * m) + 0.5f);
    }
    int Y(float v) const { return f.y + int(float(top) + 0.5f + (1.0f - v) * float(f.h - 3 - top)); }
};

std::string Line(const char* format, int a, int b, int c = 0, int d = 0)
{
    char text[128];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

}   // namespace

TEST(EnvelopeShot, ScriptedEditsPrintWhatChanged)
{
    const GuiShotResult plain = Shoot("envelope");
    const std::vector<ShotPoint> p0 = Points(plain);
    ASSERT_EQ(p0.size(), 4u);
    ASSERT_TRUE(Has(plain, "markers 1 2"));
    const Geometry g{EditorFrame(plain), 4};
    auto px = [&](int i) { return g.X(p0[size_t(i)].t); };
    auto py = [&](int i) { return g.Y(p0[size_t(i)].v); };
    auto drag = [&](int x1, int y1, int x2, int y2, const char* extra = "") {
        return Line("drag %d %d %d %d", x1, y1, x2, y2) + extra;
    };

    struct Case {
        const char* what;
        std::string editor;
        std::vector<std::string> script;
        std::function<void(const GuiShotResult&)> check;
    };
    const int zeroY = int(float(g.f.y) + 4.5f + float(g.f.h - 7));   // trunc of the zero line's y
    const std::vector<Case> cases = {
        {"the first point moves only in value", "envelope", {drag(px(0), py(0), g.X(0.3f), g.Y(0.6f))},
         [&](const GuiShotResult& r) {
             const auto p = Points(r);
             EXPECT_EQ(p[0].t, 0.0f);
             EXPECT_NEAR(p[0].v, 0.6f, 0.03f);
             EXPECT_EQ(Count(r, "notify 6010 release"), 1);
         }},
        {"the last point moves only in value", "envelope", {drag(px(3), py(3), g.X(0.5f), g.Y(0.7f))},
         [&](const GuiShotResult& r) {
             const auto p = Points(r);
             EXPECT_EQ(p[3].t, p0[3].t);
             EXPECT_NEAR(p[3].v, 0.7f, 0.03f);
         }},
        {"a point stops at its neighbour's time", "envelope", {drag(px(1), py(1), px(3) + 20, py(1))},
         [&](const GuiShotResult& r) { EXPECT_EQ(Points(r)[1].t, p0[2].t); }},
        {"near the zero line a point snaps to 0", "envelope", {drag(px(1), py(1), px(1), zeroY + 3)},
         [&](const GuiShotResult& r) { EXPECT_EQ(Points(r)[1].v, 0.0f); }},
        {"a double click on a point adds none", "envelope", {Line("click %d %d double", px(2), py(2))},
         [&](const GuiShotResult& r) { EXPECT_EQ(Points(r).size(), 4u); }},
        {"a right click on the first or last point does nothing", "envelope",
         {Line("click %d %d right", px(0), py(0)), Line("click %d %d right", px(3), py(3))},
         [&](const GuiShotResult& r) {
             EXPECT_EQ(Points(r).size(), 4u);
             EXPECT_TRUE(Has(r, "markers 1 2"));
         }},
        {"a right click on an inner point deletes it and moves the markers", "envelope",
         {Line("click %d %d right", px(1), py(1))},
         [&](const GuiShotResult& r) {
             const auto p = Points(r);
             ASSERT_EQ(p.size(), 3u);
             EXPECT_EQ(p[1].t, p0[2].t);
             EXPECT_TRUE(Has(r, "markers 1 1"));
         }},
        {"a wheel notch shows a quarter less time", "envelope", {Line("wheel %d %d 1", g.X(0.5f), g.Y(0.5f))},
         [&](const GuiShotResult& r) { EXPECT_TRUE(Has(r, "zoom 1.33333 1.00000")); }},
        {"with Shift 2.5 % fewer values", "envelope", {Line("wheel %d %d 1 shift", g.X(0.5f), g.Y(0.5f))},
         [&](const GuiShotResult& r) { EXPECT_TRUE(Has(r, "zoom 1.00000 1.02564")); }},
        {"choosing Ionian is forwarded and changes no mask", "scale",
         {Line("click %d %d right", g.f.x + 40, g.f.y + 40), "menu \"Scale/Ionian\""},
         [&](const GuiShotResult& r) {
             EXPECT_EQ(Count(r, "notify 9623"), 1);
             EXPECT_TRUE(Has(r, "mask 5482"));
             EXPECT_TRUE(Has(r, "    9623 \"Ionian\" [checked]"));
         }},
    };
    for (const Case& c : cases) {
        std::vector<std::string> script = c.script;
        // A menu answer goes before the click that opens the menu.
        if (script.size() == 2 && script[1].compare(0, 4, "menu") == 0) std::swap(script[0], script[1]);
        const GuiShotResult r = Script(c.editor, script);
        SCOPED_TRACE(c.what);
        c.check(r);
    }

    // The note pattern: dragged below the lowest level a note goes off, with Shift held after
    // the press (a drag with command) it reaches 12 levels above the range.
    const GuiShotResult notes = Shoot("pattern");
    const Geometry n{EditorFrame(notes), 19};
    const float d = 24.0f / 64.0f;
    const int x4 = n.X(4.5f / 64.0f, d);
    const GuiShotResult off = Script("pattern", {drag(x4, n.Y(0.5f), x4, n.f.y + n.f.h + 40)});
    EXPECT_TRUE(Has(off, "status Note: off "));
    EXPECT_EQ(Points(off)[4].v, 0.0f);
    EXPECT_LT(Points(off)[4].c, 0.0f);
    const GuiShotResult high = Script("pattern", {drag(x4, n.Y(0.5f), x4, n.f.y - 400, " command")});
    EXPECT_NEAR(Points(high)[4].v, float(36 + 12 - 18) / 37.0f + 0.5f, 1e-4f);
    EXPECT_TRUE(Has(high, "status Note: C-8  (+48)"));
}
