// Parameter values, value texts and the stored format.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "HostTiming.h"
#include "Param.h"
#include "Storage.h"
#include "Tables.h"

namespace {

struct TextCase {
    int display;
    float value;
    float dmin, dmax;
    const char* expected;
    int rangeKind = 0, rangeIndex = 0, units = 0, power = 0;
    float rangeScale = 1.0f;
};

}   // namespace

TEST(ParamText, EveryKindWithItsUnit)
{
    ASSERT_TRUE(g_LookupTables.Build());
    const TextCase cases[] = {
        {0x11, 0.5f, 0, 1000, "250Hz"},
        {0x90, 0.6f, 0, 100, "36.0Hz"},
        {0x80, 0.6f, 0, 0, "0.4Hz"},
        // pitch: range kind 1, index 1 (2 semitones) scaled by 1/12 shows cents, semitones, octaves
        {0x210, 0.5f, 0, 1200, "100cents", 1, 1, 1, 2, 1.0f / 12},
        {0x200, 0.5f, 0, 0, "6semi", 0, 0, 0, 2},
        {0x200, 2.0f, 0, 0, "2octaves", 0, 0, 0, 3},
        {0x200, -0.25f, 0, 0, "-300cents", 0, 0, 0, 0},
        {0x200, 7.0f, 0, 0, "7semi", 0, 0, 8, 2},
        {0x200, 3.0f, 0, 0, "3octaves", 0, 0, 8, 3},
        {0x200, 36.0f, 0, 0, "36cents", 0, 0, 8, 0},
        {0x200, 0.5f, 0, 0, "48semi", 4, 1, 0, 2},   // range kind 4 index 1: x8
        {0x400, 3.0f, 0, 0, "+3"},
        {0x400, -3.0f, 0, 0, "-3"},
        {0x2010, 1.0f, 0, 10, "10.0Hz"},
        // tempo-synced at 120 BPM and 44100 Hz: 10 Hz falls to 8 Hz, four steps per sixteenth
        {0x2010, 1.0f, 0, 10, "4.0x:8.0Hz", 0, 0, 0, 1},
        {0x12, 0.25f, 0, 1000, "250.0ms"},
        {0x110, 0.5f, 0, 1000, "250.0ms"},
        {0x8, 0.5f, 0, 0, "0.500beat"},
        {0x18, 0.5f, 0, 4, "2.000beat"},
        {0x4, 0.5f, 0, 0, "-6.0dB"},
        {0x4, 0.0f, 0, 0, "-oodB"},
        {0x14, 0.25f, 0, 4, "0.0dB"},
        {0x20, 0.2f, 0, 0, "OFF"},
        {0x20, 0.5f, 0, 0, "0.25Hz"},
        {0x40, 1.0f, 0, 1, "OFF"},
        {0x40, 0.5f, 0, 1, "-22.5dB"},
        {0x800, 0.5f, 0, 0, "0x40"},
        {0x800, 0.96f, 0, 0, "0x7a R"},
        {0x1000, 0.0f, 0, 0, "1.05:1"},
        {0x1000, 1.0f, 0, 0, "20.00:1"},
        {0x4010, 0.75f, -12, 12, "6.00dB"},
        {0x8000, 0.0f, 20, 20000, "40.0Hz"},
        {0x100010, 1.0f, 0, 0, "1.0x"},
        {0x100010, 2.0f, 0, 0, "32.0x"},
        {0x100010, 0.5f, 0, 0, "1/16x"},
        {0x100010, 0.99f, 0, 0, "1.0x"},
        {0x10000, 0.0f, 0, 0, "22.1Hz"},
        {0x400000, 61.0f, 0, 0, "C#5"},
        {0x400000, -1.0f, 0, 0, "null"},
        {0x20010, 0.5f, 1, 16, "9$"},
        {0x40000, 0.5f, 4, 16, "2$"},
        {0x40000, 1.5f, 4, 16, "10$"},
        {0x200010, 0.25f, 0, 2, "0.500"},
        {0x200000, 0.25f, 0, 2, "0.500"},
        {0x10, 0.5f, 1, 9, "5"},
        {0x80000, 1.0f, 0, 0, "6.0dB"},
        {0, 0.5f, 0, 0, ""},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "display 0x" << std::hex << c.display << std::dec << " value " << c.value);
        CParam p;
        p.Init("P", 0x11, nullptr, -100.0f, 100.0f, 0.0f);
        p.m_iDisplay = c.display;
        p.m_fDisplayMin = c.dmin;
        p.m_fDisplayMax = c.dmax;
        p.m_iRangeKind = c.rangeKind;
        p.m_iRangeIndex = c.rangeIndex;
        p.m_iUnits = c.units;
        p.m_iPower = c.power;
        p.m_fRangeScale = c.rangeScale;
        p.SetValue(c.value);
        EXPECT_STREQ(p.GetValueText(false), c.expected);
    }
}

TEST(ParamText, FixedTextParenthesesAndSecondValue)
{
    CParam p;
    p.Init("Wave", 4, nullptr, 0.0f, 4.0f, 0.0f);
    p.m_pszText = "Sine";
    EXPECT_STREQ(p.GetValueText(false), "Sine");
    EXPECT_STREQ(p.GetValueText(true), "(Sine)");

    // A split parameter edited on its right side shows the second value.
    CParam s;
    s.Init("Pan", 0x800001, nullptr, -1.0f, 1.0f, 0.0f);
    s.m_iDisplay = 0x400;
    s.m_bStereo = 1;
    s.m_iEditSide = 2;
    s.SetValue(-1.0f);
    EXPECT_EQ(s.m_fValue, 0.0f);
    EXPECT_EQ(s.m_fValue2, -1.0f);
    EXPECT_STREQ(s.GetValueText(true), "(-1)");
}

TEST(ParamValue, ScaledValueAndEmptyRange)
{
    CParam p;
    p.Init("Cut", 0x11, nullptr, 0.0f, 1.0f, 1.0f);
    EXPECT_EQ(p.GetValue(), 127);
    p.SetValue(0.5f);
    EXPECT_EQ(p.GetValue(), 64);
    EXPECT_FLOAT_EQ(p.GetNormalizedValue(), 0.5f);

    // An empty range never divides by zero: it yields its minimum.
    CParam e;
    e.Init("Patch", 0x11, nullptr, 0.0f, 0.0f, 0.0f);
    e.SetValue(3.0f);
    EXPECT_EQ(e.GetValue(), 0);
    EXPECT_EQ(e.GetNormalizedValue(), 0.0f);
    EXPECT_EQ(e.m_fCentre, 0.0f);
    e.ResetToCentre();
    EXPECT_EQ(e.m_fValue, 0.0f);
    EXPECT_TRUE(e.RefreshRequested());

    CParam sw;
    sw.Init("Mode", 4, nullptr, 0.0f, 8.0f, 0.0f);
    sw.SetValue(5.7f);
    EXPECT_EQ(sw.GetValue(), 5);
    sw.SetValue(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(sw.GetValue(), -2147483647 - 1);   // no undefined conversion

    EXPECT_EQ(PanTableIndex(-1.0f), 0);
    EXPECT_EQ(PanTableIndex(0.0f), 1024);
    EXPECT_EQ(PanTableIndex(1.0f), 2048);
    EXPECT_EQ(PanTableIndex(7.5f), 2048);
    EXPECT_EQ(PanTableIndex(-300.0f), 0);
    EXPECT_EQ(PanTableIndex(std::numeric_limits<float>::quiet_NaN()), 0);
}

// ---------------------------------------------------------------------------------------
// Stored format.

namespace {

// Writes a parameter object the way an older writer did, for the reader's version paths.
class Writer {
public:
    Writer() { m_s.BeginChunk(); }
    Writer& F(float v)
    {
        m_s.WriteFloat(&v);
        return *this;
    }
    Writer& I(int v)
    {
        m_s.WriteInt(&v);
        return *this;
    }
    Writer& U(unsigned v)
    {
        m_s.WriteUInt(&v);
        return *this;
    }
    Writer& S(const char* t)
    {
        m_s.WriteString(t);
        return *this;
    }
    // Closes the object and reads it into p; returns whether the chunk was consumed exactly.
    bool LoadInto(CParam& p)
    {
        m_s.EndChunk();
        m_s.Rewind();
        return m_s.ReadObject(&p);
    }
    CStorage m_s;
};

std::string Bytes(const CStorage& s)
{
    return std::string((const char*)s.m_pBuffer, (size_t)s.m_nPos);
}

}   // namespace

// Setting a parameter up again forgets every source and amount it had, the last one included.
TEST(ParamValue, InitForgetsEverySourceAndAmount)
{
    CParam p;
    p.Init("Cutoff", kParamLevel, nullptr, 0.0f, 1.0f, 0.5f);
    for (int i = 0; i < kMaxModSources; i++) {
        p.m_pSources[i] = reinterpret_cast<CBox*>(&p);
        p.m_fAmounts[i] = -0.25f - float(i);
    }
    p.Init("Cutoff", kParamLevel, nullptr, 0.0f, 1.0f, 0.5f);
    for (int i = 0; i < kMaxModSources; i++) {
        EXPECT_EQ(p.m_pSources[i], nullptr) << i;
        EXPECT_EQ(p.m_fAmounts[i], 0.0f) << i;
        EXPECT_FALSE(std::signbit(p.m_fAmounts[i])) << i;
    }
}

TEST(ParamStore, RoundTripOfEveryOptionalField)
{
    CParam a;
    a.Init("Cutoff", 0x40c0 | 0x800011, "Cutoff Frequency", 0.0f, 1.0f, 0.5f);
    a.m_bStereo = 1;
    a.m_iEditSide = 1;
    a.SetValue(0.25f);
    a.m_iEditSide = 2;
    a.SetValue(0.75f);
    a.m_iRangeIndex = 3;
    a.m_iPower = 0x205;
    a.m_iMidiAmounts = (int32_t)0x80402010;
    a.m_iModMode = 1;
    a.m_iFlags2 = 0xA5;
    a.m_iAutomationIndex = 12;
    a.ToggleModSource("LFO1");
    a.ToggleModSource("Envelope3");
    a.m_fAmounts[1] = -0.5f;

    CStorage s;
    s.WriteObject(&a);
    s.Rewind();
    CParam b;
    b.Init("Cutoff", 0x40c0 | 0x800011, "Cutoff Frequency", 0.0f, 1.0f, 0.5f);
    EXPECT_TRUE(s.ReadObject(&b));
    EXPECT_EQ(b.m_fValue, 0.25f);
    EXPECT_EQ(b.m_fValue2, 0.75f);
    EXPECT_EQ(b.m_iEditSide, 2);
    EXPECT_EQ(b.m_iRangeIndex, 3);
    EXPECT_EQ(b.m_iPower, 0x205);
    EXPECT_EQ(b.m_iMidiAmounts, (int32_t)0x80402010);
    EXPECT_EQ(b.m_iModMode, 1);
    EXPECT_EQ(b.m_iFlags2, 0xA5);
    EXPECT_EQ(b.m_iAutomationIndex, 12);
    ASSERT_EQ(b.m_iSourceCount, 2);
    EXPECT_STREQ(b.m_szSources[0], "LFO1");
    EXPECT_STREQ(b.m_szSources[1], "Envelope3");
    EXPECT_EQ(b.m_fAmounts[0], 1.0f);
    EXPECT_EQ(b.m_fAmounts[1], -0.5f);
    EXPECT_EQ(b.m_pSources[0], nullptr);   // resolved by the patch later
    EXPECT_TRUE(b.m_bModulated);
    EXPECT_EQ(b.m_fBaseValue, 0.25f);
}

// The layout of version 1.7: the packed flags word, then the range index for flag 0x40.
TEST(ParamStore, Version17Layout)
{
    CParam a;
    a.Init("Res", 0x41, nullptr, 0.0f, 1.0f, 0.0f);
    a.SetValue(0.5f);
    a.m_iRangeIndex = 2;
    CStorage s;
    s.WriteObject(&a);
    const unsigned char expected[] = {
        28,   0,    0,    0,   // chunk length
        0x9a, 0x99, 0xd9, 0x3f,   // 1.7
        0,    0,    0,    0x3f,   // 0.5
        0xff, 0xff, 0xff, 0xff,   // automation index -1
        0,    0,    0,    0,   // no sources
        0,    0,    0x41, 0,   // kind code 1 (bit 16); a range index follows (bit 22)
        2,    0,    0,    0,   // the range index
    };
    EXPECT_EQ(Bytes(s), std::string((const char*)expected, sizeof expected));
}

TEST(ParamStore, OlderVersions)
{
    // 1.0: no amounts (every source at 1.0), flags from the high half of the flags word.
    {
        CParam p;
        p.Init("Cut", 0x11, nullptr, 0.0f, 1.0f, 0.0f);
        Writer w;
        w.F(1.0f).F(0.6f).I(-1).I(2).S("LFO1").S("LFO2").U(0);
        EXPECT_TRUE(w.LoadInto(p));
        EXPECT_EQ(p.m_fValue, 0.6f);
        ASSERT_EQ(p.m_iSourceCount, 2);
        EXPECT_EQ(p.m_fAmounts[0], 1.0f);
        EXPECT_EQ(p.m_fAmounts[1], 1.0f);
        EXPECT_STREQ(p.m_szSources[1], "LFO2");
    }
    // 1.2: optional fields only for parameters with the old-fields flag.
    {
        CParam p;
        p.Init("Cut", 0x1c1, nullptr, 0.0f, 1.0f, 0.0f);
        Writer w;
        w.F(1.2f).F(0.5f).I(-1).I(0).U(0).I(4).I(7);
        EXPECT_TRUE(w.LoadInto(p));
        EXPECT_EQ(p.m_iRangeIndex, 4);
        EXPECT_EQ(p.m_iPower, 7);
    }
    // 1.3: the stored flags (high half of the flags word) select the fields; before 1.4 the
    // curve and resonance kinds take their old choices.
    {
        CParam p;
        p.Init("Cut", 0x41, nullptr, 0.0f, 1.0f, 0.0f);
        p.m_iRangeKind = 6;
        Writer w;
        w.F(1.3f).F(0.5f).I(3).I(1).S("Env1").F(0.25f).U(0x00000001u | (1u << 8));
        EXPECT_TRUE(w.LoadInto(p));
        EXPECT_EQ(p.m_iRangeIndex, 1);
        EXPECT_EQ(p.m_iAutomationIndex, 3);
        EXPECT_EQ(p.m_fAmounts[0], 0.25f);
        EXPECT_EQ(p.m_iModMode, 1);
        EXPECT_EQ(p.m_iFlags2, 1);
    }
    {
        CParam p;
        p.Init("Cut", 0x41, nullptr, 0.0f, 1.0f, 0.0f);
        Writer w;
        w.F(1.3f).F(0.5f).I(-1).I(0).U(0x00400000u).I(5);   // flag 0x40 in the high half
        EXPECT_TRUE(w.LoadInto(p));
        EXPECT_EQ(p.m_iRangeIndex, 5);
    }
    // 1.6: a split value with its edit side in bits 2-7.
    {
        CParam p;
        p.Init("Pan", 0x800001, nullptr, -1.0f, 1.0f, 0.0f);
        Writer w;
        w.F(1.6f).F(-0.5f).I(-1).I((0x180 << 8)).U(2u << 2).F(0.5f);
        EXPECT_TRUE(w.LoadInto(p));
        EXPECT_EQ(p.m_fValue, -0.5f);
        EXPECT_EQ(p.m_fValue2, 0.5f);
        EXPECT_EQ(p.m_iEditSide, 2);
    }
    // Below 1.0 nothing is read and the parameter keeps its state.
    {
        CParam p;
        p.Init("Cut", 0x11, nullptr, 0.0f, 1.0f, 0.3f);
        Writer w;
        w.F(0.5f).F(0.9f);
        w.LoadInto(p);
        EXPECT_EQ(p.m_fValue, 0.3f);
    }
}

TEST(ParamStore, DamagedDataIsBounded)
{
    // Twelve sources stored: eight are kept, the rest read past; the stream stays in step.
    {
        CParam p;
        p.Init("Cut", 0x11, nullptr, 0.0f, 1.0f, 0.0f);
        Writer w;
        w.F(1.7f).F(0.5f).I(-1).I(12);
        for (int i = 0; i < 12; i++) {
            char name[8];
            std::snprintf(name, sizeof name, "LFO%d", i + 1);
            w.S(name).F(0.1f * (float)(i + 1));
        }
        w.U(0);
        EXPECT_TRUE(w.LoadInto(p));
        EXPECT_EQ(p.m_iSourceCount, 8);
        EXPECT_STREQ(p.m_szSources[7], "LFO8");
        EXPECT_FLOAT_EQ(p.m_fAmounts[7], 0.8f);
    }
    // A long name is cut to the name field; values that are not finite take the default; an
    // automation slot outside 0..127 is dropped; an edit side beyond 2 counts as 0.
    {
        CParam p;
        p.Init("Cut", 0x800011, nullptr, 0.0f, 1.0f, 0.4f);
        std::string longName(200, 'x');
        Writer w;
        w.F(1.7f).F(std::numeric_limits<float>::infinity()).I(100000).I(1).S(longName.c_str());
        w.F(std::numeric_limits<float>::quiet_NaN()).U((1u << 20) | (1u << 21) | (3u << 18));
        w.F(std::numeric_limits<float>::quiet_NaN());
        EXPECT_TRUE(w.LoadInto(p));
        EXPECT_EQ(p.m_fValue, 0.4f);
        EXPECT_EQ(p.m_fValue2, 0.4f);
        EXPECT_EQ(p.m_iAutomationIndex, -1);
        EXPECT_EQ(std::strlen(p.m_szSources[0]), (size_t)kSourceNameSize - 1);
        EXPECT_EQ(p.m_fAmounts[0], 0.0f);
        EXPECT_EQ(p.m_iEditSide, 0);
    }
    // A range index outside every option list is not taken.
    {
        CParam p;
        p.Init("Cut", 0x41, nullptr, 0.0f, 1.0f, 0.0f);
        Writer w;
        w.F(1.7f).F(0.5f).I(-1).I(0).U(1u << 22).I(-7);
        EXPECT_TRUE(w.LoadInto(p));
        EXPECT_EQ(p.m_iRangeIndex, 0);
    }
    // A truncated object: reads stop at the chunk end, nothing overruns.
    {
        CParam p;
        p.Init("Cut", 0x11, nullptr, 0.0f, 1.0f, 0.0f);
        Writer w;
        w.F(1.7f).F(0.5f).I(-1).I(200);
        EXPECT_FALSE(w.LoadInto(p));
        EXPECT_EQ(p.m_iSourceCount, 0);
        EXPECT_EQ(p.m_fValue, 0.5f);
    }
}
