// guishot --canvas with the built skin: two frames of "Osc 1" into the Output, one wire whose
// arrow sits between them and points at the Output, shadows under the frames, for each wire
// type.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "gui/Bitmap.h"

namespace {

// The status stays at -1 until the process has been closed, so a run that never started can't pass
// for a successful one.
struct Shot {
    int status = -1;
    std::vector<std::string> lines;
    CBitmap picture;
};

// Returns void because ASSERT_NE leaves the function with a plain return. When the pipe can't be
// opened, the shot keeps its status of -1 and the caller's own check on it ends the test.
void RunShot(const std::string& arguments, const std::string& png, Shot* shot)
{
    // The final 2>&1 puts error output into the same pipe, so it lands in the shot's lines and in
    // their order.
    const std::string command = std::string(GUISHOT_EXECUTABLE) + " --data " + MERVANE_BINARY_DIR +
        "/data --canvas --calls --png " + png + " " + arguments + " 2>&1";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[4096];
    // Reads to the end of the output before closing the pipe. A line of more than 4095 characters
    // would arrive as several entries.
    while (std::fgets(line, sizeof line, p)) {
        std::string s = line;
        if (!s.empty() && s.back() == '\n') s.pop_back();
        shot->lines.push_back(s);
    }
    shot->status = pclose(p);
    // Loaded only after pclose has waited for the process to end, when nothing is still writing
    // the picture.
    shot->picture.Load(png.c_str());
}

uint32_t At(const CBitmap& b, int x, int y)
{
    // The mask drops the top byte, leaving red, green and blue. The coordinates aren't checked, so
    // callers must stay inside the picture.
    return b.m_pPixels[y * b.m_iWidth + x] & 0x00FFFFFF;
}

int Luma(uint32_t p)
{
    // An unweighted sum from 0 (black) to 765 (white).
    return int((p >> 16) & 255) + int((p >> 8) & 255) + int(p & 255);
}

}   // namespace

TEST(GuiShotCanvas, DrawsTwoFramesOneWireWithItsArrowAndShadowsForEveryWireType)
{
    struct stat st;
    if (stat((std::string(MERVANE_BINARY_DIR) + "/data/Skins/Ivory.zip").c_str(), &st) != 0)
        GTEST_SKIP() << "no built skin";
    testsupport::TempDir dir;
    for (int type = 0; type < 3; type++) {
        SCOPED_TRACE(type);
        Shot shot;
        RunShot("--wire-type " + std::to_string(type), dir.file("c" + std::to_string(type) + ".png"), &shot);
        ASSERT_EQ(shot.status, 0);
        ASSERT_EQ(shot.picture.m_iWidth, 900);
        int G = 0;
        struct Frame {
            int x, y, w, h;
            std::string name;
        };
        std::vector<Frame> frames;
        int wires = 0, ax = -1, ay = -1;
        std::string target;
        for (const std::string& l : shot.lines) {
            std::istringstream in(l);
            std::string word, name;
            in >> word;
            if (word == "skin") {
                const size_t at = l.find("cell size ");
                G = std::atoi(l.c_str() + at + 10);
            } else if (word == "frame") {
                // The stream splits at whitespace, so the name must be printed as one word for the
                // four numbers to line up.
                Frame f;
                in >> f.name >> f.x >> f.y >> f.w >> f.h;
                frames.push_back(f);
            } else if (word == "wire") {
                std::string arrow;
                in >> target >> word >> name >> arrow >> ax >> ay;
                wires++;
            } else if (word == "message") {
                // Fails the test but goes on parsing, so every message gets reported.
                ADD_FAILURE() << l;
            }
        }
        ASSERT_GT(G, 0);
        ASSERT_EQ(frames.size(), 2u);
        ASSERT_EQ(wires, 1);
        const CBitmap& pic = shot.picture;
        // The arrow: drawn in the wire theme's blue where the wire's middle is.
        int blue = 0;
        for (int y = ay - 7; y <= ay + 7; y++)
            for (int x = ax - 7; x <= ax + 7; x++) {
                const uint32_t p = At(pic, x, y);
                blue += int(p & 255) > int((p >> 16) & 255) + 40;
            }
        EXPECT_GT(blue, 12);
        // The head points from the source to the target: of its dark fill, the pixel farthest
        // from the fill's centroid (the tip) lies towards the target frame's centre.
        double cx = 0, cy = 0;
        std::vector<std::pair<int, int>> fill;
        for (int y = ay - 16; y <= ay + 16; y++)
            for (int x = ax - 16; x <= ax + 16; x++) {
                const uint32_t p = At(pic, x, y);
                const int r = int((p >> 16) & 255), g = int((p >> 8) & 255), b = int(p & 255);
                // The three channel differences are added up: (46, 46, 134) gives 12 and counts,
                // (46, 46, 135) gives 13 and doesn't.
                if (std::abs(r - 42) + std::abs(g - 42) + std::abs(b - 130) <= 12) {
                    fill.push_back({x, y});
                    cx += x, cy += y;
                }
            }
        // Also keeps the divisions by the fill's size away from zero.
        ASSERT_GT(fill.size(), 60u) << "a head large enough to read";
        cx /= double(fill.size());
        cy /= double(fill.size());
        double best = -1, tx = 0, ty = 0;
        for (auto& q : fill) {
            const double dx = q.first - cx, dy = q.second - cy;
            // The commas put all three assignments under the if. Starting from -1 lets the first
            // pixel in at any distance.
            if (dx * dx + dy * dy > best) best = dx * dx + dy * dy, tx = dx, ty = dy;
        }
        const Frame* to = nullptr;
        for (const Frame& f : frames)
            if (f.name == target) to = &f;
        ASSERT_NE(to, nullptr) << target;
        const double ux = to->x + to->w / 2.0 - cx, uy = to->y + to->h / 2.0 - cy;
        // The dot product over both lengths depends on direction alone: 0.95 allows about 18
        // degrees off, 0.7 about 45.
        const double cosine = (tx * ux + ty * uy) / std::sqrt((tx * tx + ty * ty) * (ux * ux + uy * uy));
        EXPECT_GT(cosine, type == 0 ? 0.95 : 0.7) << "tip " << tx << "," << ty << " towards " << ux << "," << uy;
        // Between the frames: outside both rectangles.
        for (const Frame& f : frames)
            EXPECT_FALSE(ax >= f.x && ax < f.x + f.w && ay >= f.y && ay < f.y + f.h) << ax << "," << ay;
        if (type == 0) {
            // Halfway along the part of the chord between the panels' rectangles.
            const Frame& s = frames[0];
            const Frame& d = frames[1];
            const double x0 = d.x + d.w / 2, y0 = d.y + (d.h - G) / 2, x1 = s.x + s.w / 2, y1 = s.y + (s.h - G) / 2;
            // ta ends as the last step still inside d and tb, scanned backwards, as the first one
            // inside s. With ta 0.2 and tb 0.7 the arrow belongs at 0.45 of the chord. Swapping
            // the two frames would give the same point.
            double ta = 0, tb = 1;
            for (int i = 0; i <= 10000; i++) {
                const double t = i / 10000.0, x = x0 + t * (x1 - x0), y = y0 + t * (y1 - y0);
                if (x >= d.x && x <= d.x + d.w && y >= d.y && y <= d.y + d.h - G) ta = t;
            }
            for (int i = 10000; i >= 0; i--) {
                const double t = i / 10000.0, x = x0 + t * (x1 - x0), y = y0 + t * (y1 - y0);
                if (x >= s.x && x <= s.x + s.w && y >= s.y && y <= s.y + s.h - G) tb = t;
            }
            EXPECT_NEAR(ax, x0 + (ta + tb) / 2 * (x1 - x0), 1.5);
            EXPECT_NEAR(ay, y0 + (ta + tb) / 2 * (y1 - y0), 1.5);
        }
        // Shadows: the row under each frame is darker than the canvas far below it.
        for (const Frame& f : frames) {
            const int x = f.x + f.w / 2;
            // A frame's bottom edge is exclusive, so y + h is the first row below it. Row 590 of
            // the same column serves as the unshaded canvas.
            EXPECT_LT(Luma(At(pic, x, f.y + f.h)), Luma(At(pic, x, 590)) - 30);
        }
    }
}
