// guishot --editor for the bit-pattern, multiband and filter-plot editors on the built skin:
// the names it takes, and what the log holds after a reorder, a band drag and a handle drag
// (with and without the last button held).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ControlEditorShot.h"
#include "GuiScript.h"
#include "GuiShot.h"

namespace {

// Runs the tool in-process on the built data folder. A script line that fails to parse, or a run
// that fails, is recorded as a test failure but does not stop the helper, so callers still get a
// result whose log may be empty and must check sizes before indexing.
GuiShotResult Shoot(const std::string& editor, const std::vector<std::string>& events)
{
    GuiShotOptions o;
    o.dataFolder = std::string(MERVANE_BINARY_DIR) + "/data";
    o.editor = editor;
    for (const std::string& e : events) {
        GuiCommand c;
        std::string why;
        EXPECT_TRUE(ParseGuiCommand(e, &c, &why)) << why;
        o.commands.push_back(c);
    }
    GuiShotResult r;
    EXPECT_EQ(RunGuiShot(o, &r), 0) << r.error;
    return r;
}

// Keeps the log's order, so an index into the result is the order in which the lines were logged.
std::vector<std::string> Starting(const GuiShotResult& r, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& l : r.log)
        if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
    return out;
}

// The editor's rectangle in the picture.
void EditorRect(const GuiShotResult& r, int* x, int* y, int* w, int* h)
{
    // The first line with all four numbers wins. Without one the outputs are not reset, and since
    // the failure is not fatal the caller goes on with whatever they held before.
    for (const std::string& l : r.log)
        if (std::sscanf(l.c_str(), "editor %d %d %d %d", x, y, w, h) == 4) return;
    ADD_FAILURE() << "no editor line";
}

}   // namespace

TEST(ControlEditorShot, NamesAreParsed)
{
    struct Case {
        const char* name;
        bool ok;
        ControlEditorSpec::Kind kind;
        bool solo, hold;
    } cases[] = {
        {"bitpattern", true, ControlEditorSpec::kBitPattern, false, false},
        {"multicomp", true, ControlEditorSpec::kMultiComp, false, false},
        {"multicomp:solo", true, ControlEditorSpec::kMultiComp, true, false},
        {"multicomp:solo:hold", true, ControlEditorSpec::kMultiComp, true, true},
        {"filterplot:hold", true, ControlEditorSpec::kFilterPlot, false, true},
        {"filterplot:solo", false, ControlEditorSpec::kNone, false, false},
        {":hold", false, ControlEditorSpec::kNone, false, false},
        {"bits", false, ControlEditorSpec::kNone, false, false},
    };
    for (const Case& c : cases) {
        ControlEditorSpec spec;
        EXPECT_EQ(ParseControlEditorSpec(c.name, &spec), c.ok) << c.name;
        // For refused names only the return value is checked; the kind in their table rows is a
        // filler.
        if (!c.ok) continue;
        EXPECT_EQ(spec.kind, c.kind) << c.name;
        EXPECT_EQ(spec.solo, c.solo) << c.name;
        EXPECT_EQ(spec.hold, c.hold) << c.name;
        // The same name must also pass the command line's own check, not just the spec parser.
        std::vector<const char*> args = {"guishot", "--editor", c.name};
        GuiShotOptions o;
        std::string error;
        EXPECT_TRUE(ParseGuiShotArguments(3, args.data(), &o, &error)) << error;
    }
}

TEST(ControlEditorShot, EachNotificationIsLoggedWithWhatTheOwnerReads)
{
    int x = 0, y = 0, w = 0, h = 0;
    EditorRect(Shoot("bitpattern", {}), &x, &y, &w, &h);
    ASSERT_GT(w, 0);
    // Cell i's middle: cells run from the right, inside a margin of 4/20 of a cell.
    const int margin = (w - 16 * ((w - 10) / 16)) / 2;
    // With w = 330 a cell is 20 pixels wide and the margin 5, so cell 0 has its middle at x + 330
    // - 5 - 10 = x + 315 and cell 3 at x + 330 - 5 - 70 = x + 255.
    auto cellX = [&](int i) { return x + w - margin - ((w - 2 * margin) * (2 * i + 1)) / 32; };
    const int cy = y + h / 2;
    const GuiShotResult bits = Shoot("bitpattern", {"drag " + std::to_string(cellX(0)) + " " + std::to_string(cy) +
                                                        " " + std::to_string(cellX(3)) + " " + std::to_string(cy)});
    const std::vector<std::string> notes = Starting(bits, "notify ");
    ASSERT_EQ(notes.size(), 1u);
    // Bit 0 dropped on cell 3 moves 1, 2 and 3 down one place each. The 62 characters run through
    // the space after 15, so the map is compared whole.
    EXPECT_EQ(notes[0].substr(0, 62), "notify 6300 release map 1,2,3,0,4,5,6,7,8,9,10,11,12,13,14,15 ");
    // Each word equals 65536 * (map[i] - i) + (1 << map[i]): entry 0 gives 65536 + 2 = 65538,
    // entry 3 gives -3 * 65536 + 1 = -196607, and the unmoved entry 4 gives just 16.
    EXPECT_NE(notes[0].find(" words 65538,65540,65544,-196607,16,"), std::string::npos);

    // Held: the reorder is under way, nothing told yet.
    EXPECT_TRUE(Starting(Shoot("bitpattern:hold", {"drag " + std::to_string(cellX(0)) + " " + std::to_string(cy) +
                                                       " " + std::to_string(cellX(3)) + " " + std::to_string(cy)}),
                         "notify ")
                    .empty());

    EditorRect(Shoot("multicomp", {}), &x, &y, &w, &h);
    const GuiShotResult bands = Shoot("multicomp", {"drag " + std::to_string(x + 10) + " " + std::to_string(y + h - 20) +
                                                        " " + std::to_string(x + 10) + " " + std::to_string(y + h - 50) +
                                                        " steps 1"});
    const std::vector<std::string> steps = Starting(bands, "notify ");
    // One line each for the press, the single move that "steps 1" asks for, and the release.
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0], "notify 6400 band 0 step 0.000");
    float step = 0.0f;
    ASSERT_EQ(std::sscanf(steps[1].c_str(), "notify 6400 band 0 step %f", &step), 1);
    // Dragging 30 pixels up must give a clearly positive step; its exact size is left open.
    EXPECT_GT(step, 0.5f);
    EXPECT_EQ(steps[2], "notify 6400 release band 0 step 0.000");

    EditorRect(Shoot("filterplot", {}), &x, &y, &w, &h);
    const GuiShotResult plot = Shoot("filterplot", {"drag " + std::to_string(x + w / 2) + " " + std::to_string(y + 5) +
                                                        " " + std::to_string(x + w / 4) + " " + std::to_string(y + 5) +
                                                        " steps 1"});
    const std::vector<std::string> drags = Starting(plot, "notify ");
    ASSERT_EQ(drags.size(), 2u);   // the press and the move; the release is not told
    // The 32 characters end after the first decimal, so any position from 0.2 up to but not
    // including 0.3 passes for the quarter-width target, while the starting point at half the
    // width would not.
    EXPECT_EQ(drags[1].substr(0, 32), "notify 9600 band -1 position 0.2");
}
