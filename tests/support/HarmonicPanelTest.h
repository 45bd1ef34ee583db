#pragma once
// What the tests of the "Additive" and "Pad" panels share: a fixture on the build's skin that
// records the texts of the message boxes the panel shows (and rescans the waveform list after
// each test, which may have written waveform files), and one period of a sine for the WAV files
// the panels import.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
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

// One period of a sine of `harmonic` cycles in `frames` frames, at `amplitude`.
inline std::vector<float> SinePeriod(size_t frames, int harmonic, float amplitude)
{
    std::vector<float> s(frames);
    for (size_t i = 0; i < frames; i++)
        s[i] = amplitude * float(std::sin(6.283185307179586 * harmonic * double(i) / double(frames)));
    return s;
}

}   // namespace testsupport
