// The table operation of the module base (rows made in order, "Out" reshaped in place, depth
// links to later rows, a full list refused) and the option lists the parameter menu offers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include <memory>
#include <new>

#include "KeptParams.h"
#include "Machine.h"
#include "Param.h"
#include "ParamKinds.h"
#include "ParamTable.h"
#include "SignalBuffer.h"

namespace {

class CRowsModule : public CMachine {
public:
    CParam* m_pLevel = nullptr;
    CParam* m_pDepth = nullptr;
    CParam* m_pMode = nullptr;
};

constexpr ParamTableRow kRows[] = {
    Param(&CMachine::m_pOut, "Out", nullptr, kParamKnob | kParamLevel | kParamRangeIndex, -1.0f, 1.0f, 1.0f)
        .Range(kRangeKindMultiplier, 1, 2)
        .Existing(),
    Param(&CRowsModule::m_pLevel, "Level", "Level Long", kParamKnob | kParamStereoPair | kParamPower, 0.0f, 2.0f, 0.5f)
        .DepthFrom(&CRowsModule::m_pDepth)
        .Scale(kScaleKindDeclick, 2)
        .Events()
        .NoClamp()
        .Options(kParamOptionLinear)
        .Display(kDisplayPercent, 0.0f, 200.0f),
    Param(&CRowsModule::m_pDepth, "Depth", nullptr, kParamKnob, 0.0f, 1.0f, 0.25f),
    Param(&CRowsModule::m_pMode, "Mode", nullptr, kParamKindSwitch, 0.0f, 3.0f, 2.0f),
};

TEST(ParamRows, MadeInTableOrderWithEveryColumnApplied)
{
    CRowsModule m;
    m.MakeParams(kRows);
    ASSERT_TRUE(m.m_bParamsMade);
    ASSERT_EQ(m.m_iParamCount, 4);   // "Out" stays first and is not appended again
    EXPECT_EQ(m.m_pParams[0], m.m_pOut);
    EXPECT_EQ(m.m_pParams[1], m.m_pLevel);
    EXPECT_EQ(m.m_pParams[2], m.m_pDepth);
    EXPECT_EQ(m.m_pParams[3], m.m_pMode);

    const CParam* out = m.m_pOut;
    EXPECT_EQ(out->m_fMin, -1.0f);
    EXPECT_EQ(out->m_iRangeKind, kRangeKindMultiplier);
    EXPECT_EQ(out->m_iRangeIndex, 1);
    EXPECT_EQ(out->m_iRangeLimit, 2);
    EXPECT_EQ(out->m_iDisplay, kDisplayNone);
    EXPECT_EQ(out->m_iFlags2Default, 0);

    const CParam* p = m.m_pLevel;
    EXPECT_STREQ(p->m_pszLongName, "Level Long");
    EXPECT_EQ(p->m_iFlags, 0x1800091u);
    EXPECT_EQ(p->m_fValue, 0.5f);
    EXPECT_EQ(p->m_pDepthParam, m.m_pDepth);   // a link to a later row
    EXPECT_EQ(p->m_iUnits, kScaleKindDeclick);
    EXPECT_EQ(p->m_iPower, 2);
    EXPECT_EQ(p->m_iEventBits, 1);
    EXPECT_NE(p->m_pModBuffer, nullptr);   // reacting to events keeps its buffer
    EXPECT_EQ(p->m_bClamp, 0);
    EXPECT_EQ(p->m_iFlags2, kParamOptionLinear);
    EXPECT_EQ(p->m_iFlags2Default, kParamOptionLinear);
    EXPECT_EQ(p->m_iDisplay, kDisplayPercent);
    EXPECT_EQ(p->m_fDisplayMax, 200.0f);
    EXPECT_STREQ(m.m_pMode->m_pszLongName, "Mode");
    EXPECT_EQ(m.m_pMode->m_fValue, 2.0f);
}

TEST(ParamRows, AFullListRefusesTheRowAndClearsTheMark)
{
    CRowsModule m;
    constexpr ParamTableRow filler = Param(nullptr, "x", nullptr, kParamKnob, 0.0f, 1.0f, 0.0f);
    while (m.m_iParamCount < kMaxParams) ASSERT_NE(m.MakeParam(filler), nullptr);
    EXPECT_TRUE(m.m_bParamsMade);
    CParam earlier;
    m.m_pMode = &earlier;   // the refused row's field must not keep a pointer
    EXPECT_EQ(m.MakeParam(kRows[3]), nullptr);
    EXPECT_EQ(m.m_pMode, nullptr);
    EXPECT_FALSE(m.m_bParamsMade);
    EXPECT_EQ(m.m_iParamCount, kMaxParams);
}

TEST(ParamRows, RangeListsOfferedUnderALimit)
{
    struct Case {
        int kind, limit, items;
    };
    const Case cases[] = {
        {kRangeKindSemitones, 0, 4},  {kRangeKindSemitones, 5, 5},  {kRangeKindSemitones, 6, 6},
        {kRangeKindMultiplier, 0, 4}, {kRangeKindMultiplier, 2, 2}, {kRangeKindMultiplier, -1, 0},
        {kRangeKindTime, 0, 9},       {kRangeKindTime, 3, 3},       {kRangeKindOctaves, 2, 4},
        {kRangeKindTuning, 0, 80},    {kRangeKindLimit, 1, 4},      {kRangeKindCount, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RangeKindItemCount(c.kind, c.limit), c.items) << "kind " << c.kind << " limit " << c.limit;
}

TEST(ParamRows, MenuTextsOfTheOptionLists)
{
    struct Case {
        const ParamChoiceList& list;
        const char* title;
        int count;
        int item;
        const char* text;
    };
    const Case cases[] = {
        {RangeKindChoices(kRangeKindSemitones), "Range", 6, 5, "96 Semitones"},
        {RangeKindChoices(kRangeKindHeadroom), "Range", 3, 2, "+24dB"},
        {RangeKindChoices(kRangeKindPortaMode), "Porta Mode", 2, 1, "Auto"},
        {RangeKindChoices(kRangeKindCurve), "Tuning", 2, 0, "Exponential"},
        {RangeKindChoices(kRangeKindFilterQ), "Tuning", 2, 1, "Analog Q"},
        {RangeKindChoices(kRangeKindTime), "Range", 9, 8, "10000 ms"},
        {RangeKindChoices(kRangeKindBaseKey), "Base Key\t[%s]", 12, 10, "A#"},
        {RangeKindChoices(kRangeKindLimit), "Limit", 4, 3, "Mute"},
        {ScaleKindChoices(kScaleKindSnap), "Snap", 4, 2, "Semitones"},
        {ScaleKindChoices(kScaleKindModScale), "Mod.Scale", 4, 3, "200%"},
        {ScaleKindChoices(kScaleKindHeadroom), "Headroom", 4, 3, " 0% (-0.0dB)"},
        {ScaleKindChoices(kScaleKindDivider), "Scale", 8, 7, "/128"},
        {ScaleKindChoices(kScaleKindBaseOctave), "Base Octave\t[%1d]", 8, 7, "8"},
        {ScaleKindChoices(kScaleKindDeclick), "Declick Ramp", 5, 4, "Smooth"},
        {ScaleKindChoices(kScaleKindModLink), "Mod Link", 11, 10, "100%"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.list.title, c.title);
        ASSERT_EQ(c.list.count, c.count) << c.title;
        ASSERT_NE(c.list.items, nullptr) << c.title;
        EXPECT_STREQ(c.list.items[c.item], c.text);
    }
    EXPECT_STREQ(RangeKindChoices(kRangeKindTuning).format, "%d Hz");
    EXPECT_STREQ(RangeKindChoices(-1).title, "Range");
    EXPECT_EQ(ScaleKindChoices(kScaleKindCount).count, 0);
}

TEST(ParamRows, OptionSwitchesInMenuOrder)
{
    // The menu numbers a parameter's switches in this order, so it must follow the offer bits.
    for (int i = 1; i < kParamOptionSwitchCount; i++)
        EXPECT_LT(kParamOptionSwitches[i - 1].offer, kParamOptionSwitches[i].offer) << i;
    EXPECT_STREQ(kParamOptionSwitches[2].label, "Analog");
    EXPECT_EQ(kParamOptionSwitches[2].bit, 0x04);
    EXPECT_STREQ(kParamOptionSwitches[6].label, "Constant Power");
    EXPECT_EQ(kParamOptionSwitches[9].offer, 0x200000u);
}

// The bytes of a parameter that belong to no field (the padding between fields): a parameter
// made in storage of zeros and one made in storage of ones differ there only. Their contents
// are whatever the storage held before, so a comparison must leave them out.
const std::vector<bool>& PaddingBytes()
{
    static const std::vector<bool> mask = [] {
        alignas(CParam) static unsigned char zeros[sizeof(CParam)], ones[sizeof(CParam)];
        std::memset(zeros, 0x00, sizeof zeros);
        std::memset(ones, 0xff, sizeof ones);
        CParam* a = new (zeros) CParam;
        CParam* b = new (ones) CParam;
        std::vector<bool> m(sizeof(CParam));
        for (size_t i = 0; i < m.size(); ++i) m[i] = zeros[i] != ones[i];
        a->~CParam();
        b->~CParam();
        return m;
    }();
    return mask;
}

TEST(ParamRows, PaddingMaskHoldsOnlyTheGapsBetweenFields)
{
    // A constructor that left a field unset would show here as many more bytes.
    size_t n = 0;
    for (bool b : PaddingBytes()) n += b;
    EXPECT_LT(n, 32u);
}

// A parameter's bytes with the fields that hold addresses (the owner, the module, the depth
// link, the modulation buffer) and the padding left out.
std::string ParamBytes(const CParam* p)
{
    std::string b(reinterpret_cast<const char*>(p), sizeof *p);
    for (size_t i = 0; i < b.size(); ++i)
        if (PaddingBytes()[i]) b[i] = '\0';
    for (const void* field : {static_cast<const void*>(&p->m_pOwner), static_cast<const void*>(&p->m_pMachine),
                              static_cast<const void*>(&p->m_pDepthParam), static_cast<const void*>(&p->m_pModBuffer)})
        b.replace(size_t(static_cast<const char*>(field) - reinterpret_cast<const char*>(p)), sizeof(void*),
                  sizeof(void*), '\0');
    return b;
}

// What a modulation buffer holds for its user: its lengths, channels, history word and samples.
std::string BufferState(const CSignalBuffer* b)
{
    if (!b) return "none";
    std::string s = std::to_string(b->m_iCapacity) + " " + std::to_string(b->m_iLength) + " " +
        std::to_string(b->m_iChannels) + " " + std::to_string(b->m_bHistory) + " " +
        std::to_string(b->m_iOversampling) + " " + std::to_string(b->m_pLeft == b->m_pRight);
    for (int c = 0; c < 2; ++c)
        if (b->m_pAlloc[c]) s.append(reinterpret_cast<const char*>(b->m_pChannel[c]), sizeof(float) * b->m_iAllocFrames[c]);
    return s;
}

TEST(ParamRows, KeptParametersAreMadeAgainAsNewOnes)
{
    // A module's parameters, moved, sourced, MIDI-scaled and with a used stereo modulation buffer.
    auto dirty = std::make_unique<CRowsModule>();
    dirty->MakeParams(kRows);
    ASSERT_TRUE(dirty->m_pLevel->m_pModBuffer) << "a row that follows events keeps a buffer";
    for (int i = 0; i < dirty->m_iParamCount; ++i) {
        CParam* p = dirty->m_pParams[i];
        p->SetValue(p->m_fMax * 0.7f);
        p->ToggleModSource("LFO 1");
        p->m_iMidiAmounts = 0x01020304;
        p->m_iUnisonMark = 2;
    }
    CSignalBuffer* buffer = dirty->m_pLevel->m_pModBuffer;
    buffer->SetChannels(2);
    for (int i = 0; i < buffer->m_iLength; ++i) buffer->m_pLeft[i] = buffer->m_pRight[i] = 0.5f + i;
    std::vector<const void*> blocks;
    for (int i = 0; i < dirty->m_iParamCount; ++i) blocks.push_back(dirty->m_pParams[i]);

    // Made again while they are kept, by a new module ("Out" by its constructor, the rest by
    // its rows), and compared with the parameters of a module made without.
    std::unique_ptr<CRowsModule> again;
    {
        CKeptParams kept(*dirty);
        EXPECT_EQ(dirty->m_iParamCount, 0);
        again = std::make_unique<CRowsModule>();
        again->MakeParams(kRows);
    }
    CRowsModule fresh;
    fresh.MakeParams(kRows);
    ASSERT_TRUE(again->m_bParamsMade);
    ASSERT_EQ(again->m_iParamCount, fresh.m_iParamCount);
    for (int i = 0; i < fresh.m_iParamCount; ++i) {
        const CParam* p = again->m_pParams[i];
        const CParam* q = fresh.m_pParams[i];
        EXPECT_EQ(p, blocks[size_t(i)]) << "parameter " << i << " is a new block";
        EXPECT_TRUE(ParamBytes(p) == ParamBytes(q)) << "parameter " << i << " (" << q->m_pszName << ") differs";
        EXPECT_EQ(p->m_pOwner, again.get());
        EXPECT_EQ(p->m_pDepthParam == nullptr, q->m_pDepthParam == nullptr);
        EXPECT_TRUE(BufferState(p->m_pModBuffer) == BufferState(q->m_pModBuffer)) << "modulation buffer of " << i;
    }
    EXPECT_EQ(again->m_pLevel->m_pDepthParam, again->m_pDepth);
    EXPECT_EQ(again->m_pOut, again->m_pParams[0]);

    // Parameters not taken again go with the keeper (the sanitizer tree's leak check sees them).
    {
        CKeptParams kept(*again);
        CRowsModule plain;   // takes only "Out"
        EXPECT_EQ(plain.m_pOut, blocks[0]);
        EXPECT_EQ(plain.m_iParamCount, 1);
    }
}

}   // namespace
