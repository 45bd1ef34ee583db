/*
 * Checks message boxes, the open-file dialog, the default host timing and the escaping of names
 * shown in messages. Fake callbacks stand in for the dialogs and pass data through the globals
 * g_answer, g_calls and g_lastText. The callbacks are global too, so the tests that install one
 * set it back to null.
 */
#include "HostTiming.h"
#include "MsgBox.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace {
std::string g_lastText;
int g_calls = 0;
int g_answer = 0;   // button index the fake dialog presses
// Counts buttons up to the null entry, so an answer the box does not offer fails the test. The
// result is 1000 plus the button index, which MsgBox must translate into its own codes.
int FakeDialog(const char* title, const char* text, const char** buttons, int flags)
{
    ++g_calls;
    g_lastText = text;
    EXPECT_STREQ(title, "Aurelith Modular");
    EXPECT_EQ(flags, 0);
    int n = 0;
    while (buttons[n]) ++n;
    EXPECT_LT(g_answer, n);
    return 1000 + g_answer;
}
int CancelledDialog(char*, char*, const char*, const char*)
{
    return 0;
}
}   // namespace

TEST(MsgBox, ResultsByTypeAndButton)
{
    struct Case {
        unsigned type;
        int button;
        int expected;
    } cases[] = {
        {0, 0, 1}, {1, 0, 6}, {1, 1, 7}, {2, 0, 1}, {2, 1, 2},
    };
    MsgBoxSetCallback(FakeDialog);
    for (const auto& c : cases) {
        g_answer = c.button;
        EXPECT_EQ(MsgBox(c.type, "q %d", 5), c.expected) << "type " << c.type;
        EXPECT_EQ(g_lastText, "q 5");
    }
    MsgBoxSetCallback(nullptr);
}

TEST(MsgBox, OtherTypesShowNothingAndLongTextIsCut)
{
    MsgBoxSetCallback(FakeDialog);
    g_calls = 0;
    EXPECT_EQ(MsgBox(3, "%s", "hello"), 5);
    EXPECT_EQ(g_calls, 0);
    std::string big(5000, 'x');
    // The table test above leaves g_answer at 1, so it is reset before a box is shown again.
    g_answer = 0;
    MsgBox(0, "%s", big.c_str());
    EXPECT_EQ(g_lastText.size(), 2047u);
    MsgBoxSetCallback(nullptr);
    g_calls = 0;
    EXPECT_EQ(MsgBox(0, "no dialog"), 0);   // falls back to standard error
    EXPECT_EQ(g_calls, 0);
}

TEST(FileDialog, CancelledOpenLeavesPathAsFilled)
{
    SetOpenFileDialogCallback(CancelledDialog);
    CFileDialog dlg(nullptr, nullptr);
    std::strcpy(dlg.GetFileName(), "/start/here");
    // Holds txt followed by two zero bytes, the written one and the literal's own.
    char types[] = "txt\0";
    char ext[] = "txt", title[] = "Open";
    EXPECT_FALSE(dlg.FileOpenDlg(types, ext, title, false));
    EXPECT_STREQ(dlg.GetFileName(), "/start/here");
    SetOpenFileDialogCallback(nullptr);
    EXPECT_FALSE(dlg.FileOpenDlg(types, ext, title, false));
}

TEST(HostTiming, DefaultsBeforeTheHostSpeaks)
{
    EXPECT_EQ(g_iSampleRate, 44100);
    EXPECT_EQ(g_iSampleRate2, 44100);
    EXPECT_EQ(g_iTempo, 120);
    // 44100 * 60 / 120 is 22050 samples per beat, and a quarter of that is 5512.5.
    EXPECT_FLOAT_EQ(g_fStepLength, 5512.5f);
    float saved = g_fStepLength;
    // A zero step length must yield the default instead; the global is restored afterwards for
    // other tests.
    g_fStepLength = 0.0f;
    EXPECT_FLOAT_EQ(SafeStepLength(), 5512.5f);
    g_fStepLength = saved;
}

// Names quoted in messages: control bytes become \xNN, everything else stays, long names are cut.
TEST(MsgBox, ShownNamesEscapeControlBytes)
{
    struct Case {
        const char* name;
        std::string shown;
    } cases[] = {
        {"Saw Lead", "Saw Lead"}, {"a\nb\rc\td", "a\\x0Ab\\x0Dc\\x09d"}, {"\x1b[31mred\x07", "\\x1B[31mred\\x07"},
        {"del\x7f", "del\\x7F"},  {"caf\xc3\xa9", "caf\xc3\xa9"},        {nullptr, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(KShownName(c.name).c_str(), c.shown) << c.shown;
    const std::string longName(600, '\x01');
    // The cut counts source bytes before escaping: 511 bytes, each shown as four characters, give
    // 2044.
    EXPECT_EQ(std::strlen(KShownName(longName.c_str()).c_str()), 511u * 4);
}
