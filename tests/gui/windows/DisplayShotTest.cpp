// guishot --display on the built skin: the spectrum of a 440 Hz sine peaks where the view's
// logarithmic axis puts 440 Hz at 44.1 kHz and at 0 dB, the time view shows the periods of the
// block, and the overflow flag shows in the status line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Gallery.h"
#include "GuiShot.h"

namespace {

struct View {
    int x = 0, y = 0, w = 0, h = 0;
};

GuiShotResult Shoot(const std::string& signal, const std::string& mode)
{
    GuiShotOptions o;
    o.dataFolder = std::string(MERVANE_BINARY_DIR) + "/data";
    o.display = signal;
    o.displayMode = mode;
    GuiShotResult r;
    EXPECT_EQ(RunGuiShot(o, &r), 0) << r.error;
    return r;
}

View FindView(const GuiShotResult& r)
{
    View v;
    for (const std::string& line : r.log)
        if (std::sscanf(line.c_str(), "view %d %d %d %d", &v.x, &v.y, &v.w, &v.h) == 4) break;
    return v;
}

std::string Status(const GuiShotResult& r)
{
    for (const std::string& line : r.log)
        if (line.compare(0, 7, "status ") == 0) return line.substr(7);
    return "";
}

int Distance(uint32_t a, uint32_t b)
{
    int d = 0;
    for (int s = 0; s < 24; s += 8) d += std::abs(int((a >> s) & 0xFF) - int((b >> s) & 0xFF));
    return d;
}

// The topmost trace row of each column of the view (-1 without trace): a trace pixel differs
// clearly from the most common colour of its row within the view.
std::vector<int> TopRows(const GuiShotResult& r, const View& v)
{
    std::vector<uint32_t> rowColour(v.h);
    for (int y = 0; y < v.h; y++) {
        std::map<uint32_t, int> count;
        for (int x = 0; x < v.w; x++) count[r.pixels[size_t(v.y + y) * r.width + v.x + x] & 0xFFFFFF]++;
        int best = 0;
        for (const auto& c : count)
            if (c.second > best) {
                best = c.second;
                rowColour[y] = c.first;
            }
    }
    std::vector<int> top(v.w, -1);
    for (int x = 0; x < v.w; x++)
        for (int y = 0; y < v.h; y++)
            if (Distance(r.pixels[size_t(v.y + y) * r.width + v.x + x] & 0xFFFFFF, rowColour[y]) > 60) {
                top[x] = y;
                break;
            }
    return top;
}

}   // namespace

TEST(DisplayShot, SpectrumOf440HzPeaksOnTheLogAxisAtZeroDecibels)
{
    GuiShotResult r = Shoot("sine:440", "freq");
    const View v = FindView(r);
    ASSERT_GT(v.w, 50);
    ASSERT_GT(v.h, 20);
    std::vector<int> top = TopRows(r, v);
    int best = v.h;
    for (int t : top)
        if (t >= 0 && t < best) best = t;
    int first = -1, last = -1;
    for (int x = 0; x < v.w; x++)
        if (top[x] == best) {
            if (first < 0) first = x;
            last = x;
        }
    const double x = (first + last) / 2.0;
    const double expectX = v.w * std::log2((440.0 * 512 / 44100 - 1) / (254 * 0.0009070295)) / 10.106563;
    const int scale = v.h >> 1, base = v.h - 5;
    EXPECT_NEAR(x, expectX, 3.0);
    // 0 dB lies 2v above the base + 4; the surface ends at row 0.
    EXPECT_NEAR(best, std::max(0, base + 4 - 2 * scale), 2.0);
}

TEST(DisplayShot, TimeViewShowsThePeriods)
{
    struct Case {
        const char* signal;
        int peaks;   // 512 frames at 44.1 kHz: the crests at 0.25, 1.25 ... periods
    } cases[] = {{"sine:440", 5}, {"sine:1000:0.5", 12}, {"sine:200", 3}};
    for (const Case& c : cases) {
        GuiShotResult r = Shoot(c.signal, "time");
        const View v = FindView(r);
        std::vector<int> top = TopRows(r, v);
        // Runs of columns whose trace lies above 0.3 of the swing.
        int peaks = 0;
        bool in = false;
        for (int x = 0; x < v.w; x++) {
            const bool high = top[x] >= 0 && top[x] < v.h / 2 - (v.h / 4 - 2) * 0.3;
            if (high && !in) peaks++;
            in = high;
        }
        EXPECT_EQ(peaks, c.peaks) << c.signal;
    }
}

TEST(DisplayShot, OverflowShowsInTheStatusLine)
{
    EXPECT_EQ(Status(Shoot("saw:100,stereo,overflow", "time")), "     Overflow!");
    EXPECT_NE(Status(Shoot("noise,stereo", "phase")), "     Overflow!");
}

TEST(DisplayShot, SignalsAreParsed)
{
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {{"sine:440", true},    {"sine:440:0.5", true}, {"saw:100,stereo", true},    {"noise,overflow", true},
                 {"noise:0.25", true},  {"sine", false},        {"sine:abc", false},         {"sine:-5", false},
                 {"sine:1e400", false}, {"square:100", false},  {"sine:100,saw:200", false}, {"stereo", false},
                 {"", false},           {"sine:100:nan", false}};
    for (const Case& c : cases) {
        DisplaySignal s;
        std::string error;
        EXPECT_EQ(ParseDisplaySignal(c.text, &s, &error), c.ok) << c.text << ": " << error;
    }
}
