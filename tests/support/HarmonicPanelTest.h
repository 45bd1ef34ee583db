#pragma once
// What the tests of the "Additive" and "Pad" panels share: a fixture on the build's skin that
// records the texts of the message boxes the panel shows (and rescans the waveform list after
// each test, which may have written waveform files), and one period of a sine for the WAV files
// the panels import; the question of "Save..." under a name that exists, answered at once or
// later.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "MsgBox.h"
#include "PanelRig.h"
#include "gui/Resource.h"

namespace testsupport {

class HarmonicPanelTest : public ::testing::Test {
public:
    // The texts of the message boxes shown since the test began (or since the test cleared them).
    static std::vector<std::string>& Messages()
    {
        static std::vector<std::string> messages;
        return messages;
    }

protected:
    void SetUp() override
    {
        if (!PanelRigSkin()) GTEST_SKIP() << "no built skin";
        Messages().clear();
        MsgBoxSetCallback(&Record);
    }
    void TearDown() override
    {
        MsgBoxSetCallback(&PanelRigBox);
        if (g_pResource) g_pResource->ScanWaveforms();
    }

private:
    static int Record(const char*, const char* text, const char**, int)
    {
        Messages().push_back(text ? text : "");
        return 1000;
    }
};

// The root's alert (MsgBox's too, as the root hands it on with its events), written down: a
// question is answered `answer` inside the call, or left waiting when `later` and its style lets
// it (the test answers through KGUI::AnswerChoice).
struct ScriptedQuestions {
    std::vector<std::string> texts;
    std::vector<int> styles;
    bool later = false;
    int answer = 1000;
    static ScriptedQuestions& Get()
    {
        static ScriptedQuestions q;
        return q;
    }
    static int Alert(const char*, const char* text, const char**, int style)
    {
        ScriptedQuestions& q = Get();
        q.texts.push_back(text ? text : "");
        q.styles.push_back(style);
        return q.later && (style & kAppAlertMayPend) ? kAppDialogPending : q.answer;
    }
};

inline std::string ReadFileBytes(const std::string& path)
{
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
        std::fclose(f);
    }
    return bytes;
}

// "Save..." of the panel (`save`, the name dialog answering `name`) over a file of that name:
// "Replace <name>?" is asked, "Yes" replaces the file with a waveform, "No" keeps it, whether
// answered inside the question or later from the view, which is then asked a question that may
// wait (no loop of its own runs) while the file stays as it was. `replaced` checks more of a
// replacing save. Answered later after the panel went (rebuilt): nothing is written.
inline void ExpectReplaceAnsweredAtOnceOrLater(PanelRig& rig, const std::string& name,
                                               const std::function<void()>& save, const std::function<void()>& replaced)
{
    const std::string path = std::string(g_pResource->m_szDataPath) + "/Waveforms/" + name + ".wav";
    const std::string old = "an older file of that name";
    ScriptedQuestions& q = ScriptedQuestions::Get();
    rig.root.AppAlert = &ScriptedQuestions::Alert;
    MsgBoxSetCallback(&ScriptedQuestions::Alert);
    struct Case {
        bool later;
        int answer;
        bool replace;
        bool panelGone;
    } cases[] = {{false, 1000, true, false}, {false, 1001, false, false}, {true, 1000, true, false},
                 {true, 1001, false, false}, {true, -1, false, false},    {true, 1000, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.later ? "later " : "at once ") + std::to_string(c.answer) +
                     (c.panelGone ? " panel gone" : ""));
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(old.data(), 1, old.size(), f);
            std::fclose(f);
        }
        q = ScriptedQuestions();
        q.later = c.later;
        q.answer = c.answer;
        save();
        ASSERT_EQ(q.texts, std::vector<std::string>{"Replace " + name + "?"});
        if (c.later) {
            EXPECT_NE(q.styles[0] & kAppAlertMayPend, 0) << "the question may wait for the view";
            ASSERT_TRUE(rig.root.FormPending());
            EXPECT_EQ(ReadFileBytes(path), old) << "written before the answer";
            if (c.panelGone) rig.Rebuild();
            rig.root.AnswerChoice(c.answer);
        }
        EXPECT_FALSE(rig.root.FormPending());
        EXPECT_EQ(q.texts.size(), 1u) << "asked once";
        if (c.replace) {
            EXPECT_EQ(ReadFileBytes(path).size(), 16428u);
            replaced();
        } else {
            EXPECT_EQ(ReadFileBytes(path), old);
        }
    }
    rig.root.AppAlert = nullptr;
    unlink(path.c_str());
}

// One period of a sine of `harmonic` cycles in `frames` frames, at `amplitude`.
inline std::vector<float> SinePeriod(size_t frames, int harmonic, float amplitude)
{
    std::vector<float> s(frames);
    for (size_t i = 0; i < frames; i++)
        s[i] = amplitude * float(std::sin(6.283185307179586 * harmonic * double(i) / double(frames)));
    return s;
}

}   // namespace testsupport
