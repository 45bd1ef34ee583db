// The keyboard panel's piano: which key a point hits at two cell sizes and both display sizes,
// the key commands clicks, Shift-clicks, drags and double clicks send, the notes it lights and
// the colours it paints them in.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ControlRig.h"
#include "gui/Display.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"

using namespace controltest;

namespace {

constexpr int kWhite[7] = {0, 2, 4, 5, 7, 9, 11};

class RecordingSink : public CKeySink {
public:
    void SendKey(int entry) override { keys.push_back(entry); }
    std::vector<int> keys;
};

// The piano as the keyboard panel makes it, at the current cell size: 57 x 7 cells, or
// 37 x 6 cells expanded.
struct Piano {
    Rig rig;
    RecordingSink sink;
    std::unique_ptr<CKeyboardDisplay> d;

    explicit Piano(bool expanded, int width = 0)
    {
        const int u = SkinMetrics::CellSize;
        if (width <= 0) width = (expanded ? 37 : 57) * u;
        d.reset(new CKeyboardDisplay(0, 0, width, (expanded ? 6 : 7) * u, expanded, 0x140, kDisplayId, rig.panel));
        d->m_pKeySink = &sink;
        d->KeyAtPoint(CPoint{-1, -1});
    }
    // Where octave k starts.
    int Start(int k) const { return Left() + k * (7 * d->m_iWhiteWidth + d->m_iOctaveGap); }
    int Left() const
    {
        return (d->m_iKeyAreaWidth - d->m_iOctaves * (d->m_iOctaveGap + 7 * d->m_iWhiteWidth)) / 2;
    }
    // A point low in a white key, in the middle of a black one.
    CPoint PointOf(int note) const
    {
        const int k = note / 12 - d->m_iFirstOctave, s = note % 12, w = d->m_iWhiteWidth;
        for (int j = 0; j < 7; j++)
            if (kWhite[j] == s) return CPoint{Start(k) + j * w + w / 2, d->m_iKeyTop + d->m_iKeyHeight - 1};
        const int slot = s == 1 ? 0 : s == 3 ? 1 : s == 6 ? 3 : s == 8 ? 4 : 5;
        return CPoint{Start(k) + w / 2 + slot * w + (w - 2) / 2, d->m_iKeyTop + int(0.55 * d->m_iKeyHeight) / 2};
    }
    void Down(int note, bool shift = false) { d->OnLButtonDown(shift ? uint32_t(kMouseShift) : 0u, PointOf(note)); }
    void Up(int note) { d->OnLButtonUp(0, PointOf(note)); }
    void DragTo(int note) { d->OnMouseMove(kMouseButtonHeld, PointOf(note)); }
};

std::vector<int> Keys(std::initializer_list<int> k)
{
    return std::vector<int>(k);
}

}   // namespace

// Every key is hit at a point low in a white key or in the middle of a black key, and nothing
// between two octaves, above or below the keys; the white key width is the widest that lets
// every octave fit.
TEST(KeyboardDisplay, HitTableAtTwoCellSizes)
{
    if (!LoadIvory()) GTEST_SKIP() << "no built skin";
    ScopedMetrics metrics;
    SkinMetrics::DisplayButtonsWidth = 21;
    const struct {
        int u;
        bool expanded;
        int whiteWidth, left, top, height;
        int first, last;
    } cases[] = {
        {20, false, 15, 24, 10, 110, 0, 119},   // 1119 px of keys, 10 octaves
        {20, true, 12, 19, 10, 90, 12, 107},   // 719 px, 8 octaves
        {25, false, 19, 27, 12, 138, 0, 119},   // 1404 px: 20 px keys would not leave r(6)
        {25, true, 15, 28, 12, 113, 12, 107},   // 904 px: 16 px keys fill it exactly
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "U " << c.u << (c.expanded ? " expanded" : ""));
        SkinMetrics::CellSize = c.u;
        Piano p(c.expanded);
        ASSERT_EQ(p.d->m_iWhiteWidth, c.whiteWidth);
        EXPECT_EQ(p.Left(), c.left);
        EXPECT_EQ(p.d->m_iKeyTop, c.top);
        EXPECT_EQ(p.d->m_iKeyHeight, c.height);
        for (int note = c.first; note <= c.last; note++) EXPECT_EQ(p.d->KeyAtPoint(p.PointOf(note)), note) << note;
        if (c.first > 0) {
            EXPECT_EQ(p.d->KeyAtPoint(p.PointOf(c.first - 1)), -1);
        }
        EXPECT_EQ(p.d->KeyAtPoint(p.PointOf(c.last + 1)), -1);
        const int low = p.d->m_iKeyTop + p.d->m_iKeyHeight - 1;
        for (int k = 1; k < p.d->m_iOctaves; k++)
            EXPECT_EQ(p.d->KeyAtPoint(CPoint{p.Start(k) - 1, low}), -1) << "before octave " << k;
        const CPoint c0 = p.PointOf(c.first);
        EXPECT_EQ(p.d->KeyAtPoint(CPoint{c0.x, p.d->m_iKeyTop + p.d->m_iKeyHeight + 1}), -1) << "below";
        EXPECT_EQ(p.d->KeyAtPoint(CPoint{c0.x, p.d->m_iKeyTop - 1}), -1) << "above";
        // The right edge of a white key belongs to the next one; a black key covers both.
        const CPoint e = p.PointOf(c.first + 4);
        EXPECT_EQ(p.d->KeyAtPoint(CPoint{p.Start(0) + 3 * c.whiteWidth - 1, e.y}), c.first + 4);
        EXPECT_EQ(p.d->KeyAtPoint(CPoint{p.Start(0) + 3 * c.whiteWidth, e.y}), c.first + 5);
        EXPECT_EQ(p.d->KeyAtPoint(CPoint{p.Start(0) + c.whiteWidth, p.PointOf(c.first + 1).y}), c.first + 1);
    }
    // Too narrow for a key two pixels wide: nothing is hit and nothing sent.
    SkinMetrics::CellSize = 20;
    Piano narrow(false, 21 + 130);
    EXPECT_LT(narrow.d->m_iWhiteWidth, 2);
    for (int x = 0; x < 150; x++) EXPECT_EQ(narrow.d->KeyAtPoint(CPoint{x, 100}), -1);
    narrow.d->OnLButtonDown(0, CPoint{60, 100});
    narrow.d->OnLButtonUp(0, CPoint{60, 100});
    EXPECT_TRUE(narrow.sink.keys.empty());
}

// Clicks send (127 << 8) | note and the note alone at the release; Shift latches a key until
// the next click on it; a drag plays legato; a 17th key and a pressed key send nothing; a
// double click sends a note-off and a fresh note-on; a release outside lets the keys go.
TEST(KeyboardDisplay, KeyCommandsFromTheMouse)
{
    if (!LoadIvory()) GTEST_SKIP() << "no built skin";
    ScopedMetrics metrics;
    SkinMetrics::CellSize = 20;
    {
        Piano p(false);
        p.Down(60, true);
        p.Up(60);
        EXPECT_EQ(p.sink.keys, Keys({0x7F3C}));
        ASSERT_EQ(p.d->m_iPressedCount, 1);
        EXPECT_EQ(p.d->m_aPressed[0], CKeyboardDisplay::kKeyLatched | CKeyboardDisplay::kKeyArmed | 60);
        p.Down(60);
        EXPECT_EQ(p.sink.keys, Keys({0x7F3C}));
        p.Up(60);
        EXPECT_EQ(p.sink.keys, Keys({0x7F3C, 0x003C}));
        EXPECT_EQ(p.d->m_iPressedCount, 0);
    }
    {
        Piano p(false);
        for (int i = 0; i < 16; i++) {
            p.Down(40 + i, true);
            p.Up(40 + i);
        }
        ASSERT_EQ(p.sink.keys.size(), 16u);
        p.d->PressKey(80, 127, false);   // the 17th
        p.d->PressKey(45, 127, false);   // pressed already
        p.d->PressKey(-1, 127, false);   // off the keys
        EXPECT_EQ(p.sink.keys.size(), 16u);
        EXPECT_EQ(p.d->m_iPressedCount, 16);
    }
    {
        // Letting go of the unlatched keys: in press order, the latched ones stay.
        Piano p(false);
        p.d->PressKey(50, 127, false);
        p.d->PressKey(51, 127, true);
        p.d->PressKey(52, 127, false);
        p.d->PressKey(53, 127, false);
        p.sink.keys.clear();
        p.d->ReleaseUnlatchedKeys();
        EXPECT_EQ(p.sink.keys, Keys({0x32, 0x34, 0x35}));
        ASSERT_EQ(p.d->m_iPressedCount, 1);
        EXPECT_EQ(p.d->m_aPressed[0], CKeyboardDisplay::kKeyLatched | 51);
    }
    {
        Piano p(false);
        p.Down(60);
        p.DragTo(60);
        p.DragTo(62);
        p.DragTo(64);
        EXPECT_EQ(p.sink.keys, Keys({0x7F3C, 0x3C, 0x7F3E, 0x3E, 0x7F40}));
        p.Up(64);
        EXPECT_EQ(p.sink.keys.back(), 0x40);
        EXPECT_EQ(p.d->m_iPressedCount, 0);
    }
    {
        Piano p(false);
        p.Down(60);
        p.d->OnLButtonDblClk(0, p.PointOf(60));
        EXPECT_EQ(p.sink.keys, Keys({0x7F3C, 0x3C, 0x7F3C}));
        // The button came up outside the window: the next move lets the key go.
        p.d->OnMouseMove(0, CPoint{-50, -50});
        EXPECT_EQ(p.sink.keys, Keys({0x7F3C, 0x3C, 0x7F3C, 0x3C}));
        EXPECT_FALSE(p.d->m_bMouseDown);
        p.d->OnMouseMove(0, CPoint{-50, -50});
        EXPECT_EQ(p.sink.keys.size(), 4u);
    }
}

// The notes the module holds are sorted by note (equal notes in their order, notes off the
// keys left out) and painted in theme 5 colour 4 brightened by velocity / 4 + 40; the other
// keys in their own colours.
TEST(KeyboardDisplay, SoundingNotesInVelocityColours)
{
    if (!LoadIvory()) GTEST_SKIP() << "no built skin";
    ScopedMetrics metrics;
    SkinMetrics::CellSize = 20;
    Piano p(false);
    const int notes[] = {64, 60, 200, 60, -1};
    const int velocities[] = {30, 100, 90, 20, 50};
    p.d->SetSoundingNotes(5, notes, velocities);
    ASSERT_EQ(p.d->m_iHeldCount, 3);
    EXPECT_EQ(p.d->m_uHeld[0], (100u << 8) | 60u);
    EXPECT_EQ(p.d->m_uHeld[1], (20u << 8) | 60u);
    EXPECT_EQ(p.d->m_uHeld[2], (30u << 8) | 64u);
    const std::vector<int> many(40, 70);
    p.d->SetSoundingNotes(40, many.data(), many.data());   // held to 32
    EXPECT_EQ(p.d->m_iSoundingCount, 32);
    EXPECT_EQ(p.d->m_iHeldCount, 32);

    const int only[] = {64, 60};
    const int vel[] = {30, 100};
    p.d->SetSoundingNotes(2, only, vel);
    CPixelBlock block;
    PaintAlone(p.d.get(), block);
    auto colour = [](int entry, int add) { return (g_pResource->GetThemeColor(5, entry, add, add, add) | 0xFF000000u); };
    auto at = [&](int note) {
        const CPoint q = p.PointOf(note);
        return Pixel(block, q.x, q.y) | 0xFF000000u;
    };
    EXPECT_EQ(at(60), colour(4, 100 / 4 + 40));
    EXPECT_EQ(at(64), colour(4, 30 / 4 + 40));
    EXPECT_EQ(at(62), colour(4, 0));
    EXPECT_EQ(at(61), colour(1, 0));
    EXPECT_NE(at(60), at(62));
    EXPECT_NE(at(64), at(62));
    // Between the octaves the key area's background shows.
    const int low = p.d->m_iKeyTop + p.d->m_iKeyHeight - 1;
    EXPECT_EQ(Pixel(block, p.Start(5) - 1, low) | 0xFF000000u, colour(0, 0));
}
