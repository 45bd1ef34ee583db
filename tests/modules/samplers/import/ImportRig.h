#pragma once
// Fixtures of the import tests: recorded messages, a folder holding an SFZ file beside WAV files
// made by the WAV writer, and a list state to compare against after a refused import.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "MsgBox.h"
#include "TestSupport.h"
#include "WavFixture.h"
#include "modules/samplers/SampleList.h"

namespace importrig {

using WavFixtureSpec = testsupport::WavFixture;

inline std::vector<std::string>& Recorded()
{
    static std::vector<std::string> messages;
    return messages;
}

inline int RecordBox(const char*, const char* text, const char**, int)
{
    Recorded().push_back(text ? text : "");
    return 1000;
}

// Records every MsgBox text while it lives.
struct Messages {
    Messages()
    {
        Recorded().clear();
        MsgBoxSetCallback(&RecordBox);
    }
    ~Messages() { MsgBoxSetCallback(nullptr); }
    size_t Count() const { return Recorded().size(); }
    std::string All() const
    {
        std::string all;
        for (const std::string& m : Recorded()) all += m + "\n";
        return all;
    }
};

inline WavFixtureSpec Mono16()
{
    WavFixtureSpec w;
    w.channels = 1;
    w.bits = 16;
    return w;
}

// A folder "inst" inside a temporary folder: the SFZ file goes there, WAV paths are relative to it.
class SfzFolder {
public:
    SfzFolder() : m_Inst(m_Root.file("inst")) { ::mkdir(m_Inst.c_str(), 0755); }
    const std::string& path() const { return m_Inst; }

    // A WAV file of `frames` frames at a constant level, with a sampler loop when loopEnd > 0.
    void Wav(const std::string& name, WavFixtureSpec spec = Mono16(), uint32_t loopStart = 0, uint32_t loopEnd = 0,
             float level = 0.25f, size_t frames = 4000)
    {
        if (loopEnd > 0) {
            spec.loop = true;
            spec.loopStart = loopStart;
            spec.loopEnd = loopEnd;
        }
        MakeFolders(name);
        const std::vector<float> values(frames * (size_t)(spec.channels > 0 ? spec.channels : 1), level);
        ASSERT_TRUE(testsupport::WriteBytes(m_Inst + "/" + name, spec.Image(values)));
    }
    void Fifo(const std::string& name) { ASSERT_TRUE(testsupport::MakeNode(m_Inst + "/" + name, 'p')); }
    void Folder(const std::string& name) { ::mkdir((m_Inst + "/" + name).c_str(), 0755); }
    // Writes the SFZ text; its path.
    std::string Sfz(const std::string& text, const std::string& name = "inst.sfz")
    {
        const std::string p = m_Inst + "/" + name;
        EXPECT_TRUE(testsupport::WriteBytes(p, std::vector<uint8_t>(text.begin(), text.end())));
        return p;
    }

    // A list of one entry named "before", and the check that it is still there.
    static void Before(CSamplePlayer& s)
    {
        WavFixtureSpec w = Mono16();
        const std::vector<uint8_t> image = w.Image(std::vector<float>(100, 0.5f));
        ASSERT_TRUE(s.LoadSampleImage(0, image.data(), image.size(), "before"));
    }
    static void ExpectBefore(const CSamplePlayer& s)
    {
        ASSERT_EQ(s.m_nSamples, 1);
        EXPECT_STREQ(s.m_pSamples[0]->m_szName, "before");
        EXPECT_EQ(s.m_pSamples[0]->m_nFrames, 100u);
    }

private:
    void MakeFolders(const std::string& name)
    {
        for (size_t i = name.find('/'); i != std::string::npos; i = name.find('/', i + 1))
            ::mkdir((m_Inst + "/" + name.substr(0, i)).c_str(), 0755);
    }

    testsupport::TempDir m_Root;
    std::string m_Inst;
};

}   // namespace importrig
