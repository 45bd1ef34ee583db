// The resonant filter modules as modules: their parameters, the kernel table, saving and
// loading with the fixes for older and damaged patches, the position/Hz mappings, types
// without a kernel, and voice clones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>

#include "FilterModuleRig.h"
#include "modules/filters/kernels/StatevarFilter.h"

using namespace filtermod;
using testsupport::ModuleHarness;
using testsupport::Signal;

namespace {

// Expected settings of one parameter. The rows are filled by position, so the field order here
// must match the initialisers; the last four integers are range kind, range index, units and
// power.
struct ParamRow {
    const char* name;
    const char* longName;
    unsigned flags;
    float min, max, def;
    int rangeKind, rangeIndex, units, power;
};

// A filter module base with kernels added by hand.
class CBareFilter : public CFilter {
public:
    ~CBareFilter() override { ReleaseOutput(); }
};

}   // namespace

// One table of ten rows serves all eight types. The number of modes, the type name and the two
// pole names are the expectations that vary with the kind.
TEST(ResonantModule, ParametersOfEveryType)
{
    // Indexed by kind, so the order must follow the numbering of the kResonant constants.
    const char* const names[kResonantKinds] = {"SVF", "SVF2", "SKF", "Zolzer", "Moog", "Moog2", "Acid", "MS20"};
    for (int kind = 0; kind < kResonantKinds; kind++) {
        SCOPED_TRACE(names[kind]);
        std::unique_ptr<CResonantFilter> m(MakeResonant(kind));
        ASSERT_NE(m, nullptr);
        // Drives the upper end of "Mode", its centre and the filter count: four modes give 0..3
        // with centre 1.5, two modes give 0..1 with centre 0.5.
        const int modes = kind == kResonantAcid || kind == kResonantMS20 ? 2 : 4;
        const ParamRow rows[] = {
            {"Out", "Out", 0x31, 0, 1, 1, 0, 0, 0, 0},
            {"Cutoff", "Cutoff", 0x18040D1, 0, 1, 1, 6, 0, 8, 0},
            {"Reso", "Resonance", 0x1804051, 0, 1, 0, 7, 1, 0, 0},
            {"Kybd", "Kybd Trk", 0x18000D1, -2, 2, 0, 9, 0, 5, 0},
            {"Mode", "Mode", 0x4, 0, (float)(modes - 1), 0, 0, 0, 0, 0},
            {"Type", "Type", 0x4, 0, 10, 0, 0, 0, 0, 0},
            {"Mod", "Modulation Depth", 0x1804051, 0, 1, 0.5f, 3, 0, 0, 0},
            {"Sat", "Saturation", 0x1800011, 0, 1, 0, 0, 0, 0, 0},
            {"Drive", "Drive", 0x1800011, 0, 1, 0, 0, 0, 0, 0},
            {"Sat/Mod", "Sat/Mod", 0x4, 0, 1, 0, 0, 0, 0, 0},
        };
        // Stops the test here on a mismatch, because the loop below reads m_pParams[0] to
        // m_pParams[9].
        ASSERT_EQ(m->m_iParamCount, 10);
        // The position in the table is part of the check: the save and load test below addresses
        // the parameters by the same indices.
        for (int i = 0; i < 10; i++) {
            const ParamRow& r = rows[i];
            const CParam* p = m->m_pParams[i];
            SCOPED_TRACE(r.name);
            EXPECT_STREQ(p->m_pszName, r.name);
            EXPECT_STREQ(p->m_pszLongName, r.longName);
            EXPECT_EQ(p->m_iFlags, r.flags);
            EXPECT_EQ(p->m_fMin, r.min);
            EXPECT_EQ(p->m_fMax, r.max);
            EXPECT_EQ(p->m_fDefault, r.def);
            // A new module has to start at its defaults, so the current value is compared with the
            // same number as the default.
            EXPECT_EQ(p->m_fValue, r.def);
            EXPECT_EQ(p->m_iRangeKind, r.rangeKind);
            EXPECT_EQ(p->m_iRangeIndex, r.rangeIndex);
            EXPECT_EQ(p->m_iUnits, r.units);
            EXPECT_EQ(p->m_iPower, r.power);
        }
        EXPECT_FLOAT_EQ(m->m_pMode->m_fCentre, (modes - 1) * 0.5f);
        // Links, owners and MIDI modulation.
        EXPECT_EQ(m->m_pCutoff->m_pDepthParam, m->m_pMod);
        EXPECT_EQ(m->m_pCutoff->m_pMachine, m.get());
        EXPECT_EQ(m->m_pReso->m_pMachine, m.get());
        EXPECT_EQ(m->m_pCutoff->m_iDisplay, kDisplayHz);
        EXPECT_EQ(m->m_pKybd->m_iDisplay, 0x20010);
        // Only bit 0 of the event bits is tested: set for "Cutoff", "Reso" and "Mod", clear for
        // "Kybd", "Sat" and "Drive".
        for (const CParam* p : {m->m_pCutoff, m->m_pReso, m->m_pMod}) EXPECT_EQ(p->m_iEventBits & 1, 1) << p->m_pszName;
        for (const CParam* p : {m->m_pKybd, m->m_pSat, m->m_pDrive}) EXPECT_EQ(p->m_iEventBits & 1, 0) << p->m_pszName;
        // The module.
        EXPECT_STREQ(m->m_pszType, names[kind]);
        EXPECT_STREQ(m->m_pszCaption, "StandardFilter");
        EXPECT_EQ(m->m_iVersion, 2);
        EXPECT_EQ(m->m_iFlags & 1u, 1u);
        EXPECT_TRUE(m->m_bHasDriveParams);
        EXPECT_EQ(m->m_iFilterCount, modes);
        EXPECT_EQ(m->m_iSelected, 0);
        // Entry 0, first channel, is current from the start. For a type without kernels both sides
        // are null and the comparison still holds.
        EXPECT_EQ(m->m_pFilter, m->Kernel(0, 0));
        ASSERT_EQ(m->m_iTypeNames, 2);
        EXPECT_STREQ(m->m_pszTypeNames[0], kind == kResonantMoog ? "4 Pole" : "2 Pole");
        EXPECT_STREQ(m->m_pszTypeNames[1], kind == kResonantMoog ? "8 Pole" : "4 Pole");
    }
}

TEST(ResonantModule, ValueTexts)
{
    ModuleHarness h(new CStatevarFilter);
    CParam* cutoff = h.Param("Cutoff");
    EXPECT_STREQ(cutoff->GetValueText(), "0Hz");   // no map before the first block
    h.SetInput(Signal::Noise());
    // One rendered block gives the kernel its cutoff map; from then on the text shows real Hz, and
    // the default position 1 reads as the top of the range.
    h.Render(1);
    EXPECT_STREQ(cutoff->GetValueText(), "22000Hz");
    h.Set("Cutoff", 0.5f);
    char expected[32];
    // Built from the same curve and rounded to whole Hz: position 0.5 is 10 * 2^(0.5 * 11.1066),
    // about 470 Hz.
    std::snprintf(expected, sizeof expected, "%1.0fHz", ExpHz(0.5f));
    EXPECT_STREQ(cutoff->GetValueText(), expected);
    h.Set("Kybd", -0.25f);
    // The text shows the value times 100 as a whole number followed by "$", so -0.25 reads -25 and
    // 1.5 reads 150.
    EXPECT_STREQ(h.Param("Kybd")->GetValueText(), "-25$");
    h.Set("Kybd", 1.5f);
    EXPECT_STREQ(h.Param("Kybd")->GetValueText(), "150$");
}

// The SVF kernel table: four kernels and four clones, one per mode, every one its own object.
TEST(ResonantModule, SvfKernelTable)
{
    std::unique_ptr<CStatevarFilter> m(new CStatevarFilter);
    const char* modeNames[] = {"Lowpass", "Highpass", "Bandpass", "Notch"};
    for (int e = 0; e < 4; e++) {
        for (int c = 0; c < 2; c++) {
            FilterCode* k = m->Kernel(e, c);
            ASSERT_NE(dynamic_cast<StatevarFilter*>(k), nullptr) << e << " " << c;
            EXPECT_EQ(k->m_iMode, e);
            EXPECT_STREQ(k->m_szName, modeNames[e]);
        }
        // The channels need separate objects because a kernel carries filter state between
        // samples; a shared one would mix left into right.
        EXPECT_NE(m->Kernel(e, 0), m->Kernel(e, 1));
    }
    // Unfilled entries and indices outside the table on either side must give null, so callers can
    // probe a mode without checking the range first.
    for (int e = 4; e < kFilterModes; e++) EXPECT_EQ(m->Kernel(e, 0), nullptr);
    EXPECT_EQ(m->Kernel(-1, 0), nullptr);
    EXPECT_EQ(m->Kernel(kFilterModes, 0), nullptr);
}

// Adding kernels widens "Mode" from its 0..1 range and selects the newest; the table holds
// eight entries.
TEST(FilterModuleBase, AddFilterCodeWidensModeAndStopsAtEight)
{
    CBareFilter f;
    EXPECT_EQ(f.m_pFilter, nullptr);
    ASSERT_TRUE(f.AddFilterCode(new StatevarFilter));
    EXPECT_EQ(f.m_pMode->m_fMax, 1.0f);   // one kernel keeps the range 0..1
    EXPECT_EQ(f.m_iChannelsPerEntry, 2);
    // Entry 0 was filled above, so this adds the remaining seven. After the kernel with i = 2, for
    // example, the maximum, the value and the selection of "Mode" are all 2.
    for (int i = 1; i < kFilterModes; i++) {
        StatevarFilter* k = new StatevarFilter;
        // The mode is set before the kernel is handed over, since the second-channel kernel that
        // comes with the entry is expected to carry the same mode.
        k->SetMode(i % 4);
        ASSERT_TRUE(f.AddFilterCode(k));
        EXPECT_EQ(f.m_iFilterCount, i + 1);
        EXPECT_EQ(f.m_pMode->m_fMax, (float)(i < 1 ? 1 : i));
        EXPECT_EQ(f.m_pMode->m_fValue, (float)i);
        EXPECT_EQ(f.m_iSelected, i);
        EXPECT_EQ(f.m_pFilter, k);
        EXPECT_EQ(f.Kernel(i, 1)->m_iMode, i % 4);
    }
    EXPECT_FALSE(f.AddFilterCode(new StatevarFilter));   // deleted, the table unchanged
    EXPECT_EQ(f.m_iFilterCount, kFilterModes);
    EXPECT_FALSE(f.AddFilterCode(nullptr));
    // Selection follows "Mode" within the filled entries.
    f.m_pMode->SetValue(2.7f);
    // The selection is the value cut to a whole number and held within the filled entries: 2.7
    // selects 2, -3 selects 0 and 40 selects the last entry, 7.
    f.SelectFilterType();
    EXPECT_EQ(f.m_iSelected, 2);
    f.m_pMode->SetValue(-3.0f);
    f.SelectFilterType();
    EXPECT_EQ(f.m_iSelected, 0);
    f.m_pMode->SetValue(40.0f);
    f.SelectFilterType();
    EXPECT_EQ(f.m_iSelected, kFilterModes - 1);
    // Nine names are offered in total; the count has to stop at the capacity kFilterTypeNames.
    for (int i = 0; i < 8; i++) f.AddTypeName("x");
    f.AddTypeName("ninth");
    EXPECT_EQ(f.m_iTypeNames, kFilterTypeNames);
}

// Position to Hz and back through the current kernel's map, for the display and the plot.
TEST(FilterModuleBase, PositionAndFrequencyMappings)
{
    ModuleHarness h(new CStatevarFilter);
    CFilter* f = static_cast<CFilter*>(h.Module());
    CParam* cutoff = h.Param("Cutoff");
    // Before the first block there is no map.
    EXPECT_EQ(f->ParamToFrequency(cutoff, 0.5f), 0.0f);
    EXPECT_EQ(f->FrequencyToParam(cutoff, -1, 1000.0f), 0.0f);
    EXPECT_EQ(f->FrequencyToParam(cutoff, 1, 1000.0f), 0.0f);
    h.SetInput(Signal::Noise());
    h.Render(1);
    struct Row {
        float position;
        double hz;
    };
    // The last two rows lie outside 0..1 and check the clamping: 1.5 gives the 22000 Hz of
    // position 1, and -0.5 gives the 10 Hz of position 0.
    const Row exp[] = {{0.5f, ExpHz(0.5f)}, {0.0f, 10.0}, {1.0f, 22000.0}, {1.5f, 22000.0}, {-0.5f, 10.0}};
    for (const Row& r : exp) {
        EXPECT_NEAR(f->ParamToFrequency(cutoff, r.position), r.hz, r.hz * 1e-6) << r.position;
        EXPECT_NEAR(f->ParamToValue(cutoff, r.position), r.hz, r.hz * 1e-6) << r.position;   // slot 4
    }
    // The second argument picks the curve: -1 takes the one in use, 0 the parabolic and 1 the
    // exponential one.
    EXPECT_NEAR(f->FrequencyToParam(cutoff, -1, (float)ExpHz(0.5f)), 0.5, 0.002);
    EXPECT_NEAR(f->ValueToParam(cutoff, (float)ExpHz(0.25f), 1), 0.25, 0.002);   // slot 5
    // The way back to a position is not clamped at the bottom: 5 Hz is one octave below 10 Hz, so
    // the result is -1 / 11.1066, about -0.09.
    EXPECT_NEAR(f->FrequencyToParam(cutoff, 1, 5.0f), -1.0 / 11.1066, 0.002);   // below the minimum
    // Asks for the parabolic curve while the exponential one is in use: sqrt(5500 / 22000) = 0.5.
    EXPECT_NEAR(f->FrequencyToParam(cutoff, 0, 5500.0f), 0.5, 1e-6);
    // The "Parabolic" curve: position^2 x 22000 Hz, not clamped.
    h.SetOption("Cutoff", 1);
    // Another block is rendered so that the kernel works with the new curve before it is queried.
    h.Render(1);
    const Row quad[] = {{0.5f, 5500.0}, {0.0f, 0.0}, {1.0f, 22000.0}, {2.0f, 88000.0}};
    for (const Row& r : quad) EXPECT_NEAR(f->ParamToFrequency(cutoff, r.position), r.hz, 0.01) << r.position;
    // The tight tolerance tells the curves apart: the exponential one would place 22000 Hz at
    // log2(2200) / 11.1066, about 0.9997.
    EXPECT_NEAR(f->FrequencyToParam(cutoff, -1, 22000.0f), 1.0, 1e-6);
}

// Saving writes the module word with version 2 and the ten parameters; loading restores every
// value and option.
TEST(ResonantModule, SaveAndLoadKeepEverySetting)
{
    std::unique_ptr<CStatevarFilter> a(new CStatevarFilter);
    // In the order of m_pParams, from "Out" to "Sat/Mod". Each value differs from its parameter's
    // default, so a setting lost on the way cannot pass by falling back to it.
    const float values[] = {0.5f, 0.3f, 0.6f, -1.5f, 2.0f, 1.0f, 0.8f, 0.4f, 0.7f, 1.0f};
    for (int i = 0; i < 10; i++) a->m_pParams[i]->SetValue(values[i]);
    // These options also differ from what a new module holds, for the same reason.
    a->m_pCutoff->m_iRangeIndex = 1;
    a->m_pCutoff->m_iPower = 0x203;
    a->m_pReso->m_iRangeIndex = 0;
    a->m_pKybd->m_iRangeIndex = 4;
    a->m_pKybd->m_iPower = 2;
    a->m_pMod->m_iRangeIndex = 3;
    const std::vector<unsigned char> bytes = Save(*a);
    // Guards the two reads below, which need bytes 4 to 11: the version word at offset 4 and the
    // parameter count at offset 8.
    ASSERT_GE(bytes.size(), 12u);
    int word, count;
    std::memcpy(&word, bytes.data() + 4, 4);
    std::memcpy(&count, bytes.data() + 8, 4);
    EXPECT_EQ(word, 2);
    EXPECT_EQ(count, 10);

    std::unique_ptr<CStatevarFilter> b(new CStatevarFilter);
    ASSERT_TRUE(Load(*b, bytes));
    EXPECT_EQ(b->m_iLoadedVersion, 2);
    for (int i = 0; i < 10; i++) EXPECT_EQ(b->m_pParams[i]->m_fValue, values[i]) << b->m_pParams[i]->m_pszName;
    EXPECT_EQ(b->m_pCutoff->m_iRangeIndex, 1);
    EXPECT_EQ(b->m_pCutoff->m_iPower, 0x203);
    EXPECT_EQ(b->m_pReso->m_iRangeIndex, 0);
    EXPECT_EQ(b->m_pKybd->m_iRangeIndex, 4);
    EXPECT_EQ(b->m_pKybd->m_iPower, 2);
    EXPECT_EQ(b->m_pMod->m_iRangeIndex, 3);
    // Loading must also bring the selected entry in line with the stored "Mode", before any block
    // is rendered.
    EXPECT_EQ(b->m_iSelected, 2);
    // Saving the loaded module again must give identical bytes, which covers stored data that has
    // no expectation of its own above.
    EXPECT_EQ(Save(*b), bytes);
}

// A stored "Mode" the module does not have loads as the first mode; old "Acid" patches
// numbered its modes from 1.
TEST(ResonantModule, StoredModeOutsideTheModesLoadsAsTheDefault)
{
    struct Row {
        int kind, version;
        float stored, expected;
    };
    // Only old "Acid" values are shifted, and the range check follows: 2 becomes 1, 1 becomes 0,
    // while 0 and 3 become -1 and 2, both outside, and end at 0. A fraction inside the range is
    // kept, so 2.5 stays and selects entry 2. NAN and 1e30 must be caught before a conversion to
    // int, which C++ leaves undefined for them.
    const Row rows[] = {
        {kResonantSVF, 2, 3.0f, 3.0f},  {kResonantSVF, 2, 4.0f, 0.0f},   {kResonantSVF, 2, -1.0f, 0.0f},
        {kResonantSVF, 2, 99.0f, 0.0f}, {kResonantSVF, 2, 1e30f, 0.0f},  {kResonantSVF, 2, -1e30f, 0.0f},
        {kResonantSVF, 2, NAN, 0.0f},   {kResonantSVF, 2, 2.5f, 2.5f},   {kResonantSVF, 0, 2.0f, 2.0f},
        {kResonantMS20, 2, 1.0f, 1.0f}, {kResonantMS20, 2, 3.0f, 0.0f},  {kResonantMS20, 2, 2.0f, 0.0f},
        {kResonantAcid, 0, 2.0f, 1.0f}, {kResonantAcid, 0, 1.0f, 0.0f},  {kResonantAcid, 0, 0.0f, 0.0f},
        {kResonantAcid, 0, 3.0f, 0.0f}, {kResonantAcid, 2, 1.0f, 1.0f},  {kResonantAcid, 2, 2.0f, 0.0f},
        {kResonantMoog, 2, 3.0f, 3.0f}, {kResonantMoog, 2, -2.0f, 0.0f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "kind " << r.kind << " version " << r.version << " stored " << r.stored);
        std::unique_ptr<CResonantFilter> saver(MakeResonant(r.kind));
        // The saver writes this number as its version, which makes the stored data look like an
        // older patch.
        saver->m_iVersion = r.version;
        // Both value fields are assigned directly, so the saver can hold numbers outside its own
        // "Mode" range.
        saver->m_pMode->m_fValue = saver->m_pMode->m_fValue2 = r.stored;
        std::unique_ptr<CResonantFilter> m(MakeResonant(r.kind));
        ASSERT_TRUE(Load(*m, Save(*saver)));
        EXPECT_EQ(m->m_pMode->m_fValue, r.expected);
        EXPECT_EQ(m->m_iSelected, (int)r.expected);
        // It renders from the corrected mode.
        ModuleHarness h(m.release());
        h.SetInput(Signal::Noise(0.5f));
        h.Render(2);
        EXPECT_EQ(static_cast<CResonantFilter*>(h.Module())->m_iSelected, (int)r.expected);
    }
}

// Before version 2 the "Mod Link" setting was stored with "Mod"; it moves to "Cutoff".
TEST(ResonantModule, OldModLinkMovesToCutoff)
{
    // Version 2 is the control: there the setting belongs to "Mod" and must stay, while for 0 and
    // 1 "Cutoff" receives 0x105 and "Mod" is left with 0.
    for (int version : {0, 1, 2}) {
        std::unique_ptr<CStatevarFilter> saver(new CStatevarFilter);
        saver->m_iVersion = version;
        saver->m_pMod->m_iFlags |= kParamPower;   // stored with the old parameter
        saver->m_pMod->m_iPower = 0x105;
        std::unique_ptr<CStatevarFilter> m(new CStatevarFilter);
        ASSERT_TRUE(Load(*m, Save(*saver)));
        EXPECT_EQ(m->m_pCutoff->m_iPower, version < 2 ? 0x105 : 0) << version;
        EXPECT_EQ(m->m_pMod->m_iPower, version < 2 ? 0 : 0x105) << version;
    }
}

// The types whose kernels are not available pass their input through in every mode and on
// both channels; their parameters and stored data are already the finished module's.
TEST(ResonantModule, TypesWithoutAKernelPassTheInputThrough)
{
    for (int kind = kResonantSVF2; kind < kResonantKinds; kind++) {
        const KResonantType* t = ResonantType(kind);
        ASSERT_NE(t, nullptr);
        // A type with a create function has kernels, so the pass-through rule does not apply to
        // it.
        if (t->create) continue;
        for (int mode = 0; mode < t->modes; mode++) {
            SCOPED_TRACE(testing::Message() << t->name << " mode " << mode);
            ModuleHarness h(MakeResonant(kind));
            CResonantFilter* m = static_cast<CResonantFilter*>(h.Module());
            EXPECT_EQ(m->Kernel(mode, 0), nullptr);
            EXPECT_EQ(m->Kernel(mode, 1), nullptr);
            m->m_iChannels = 2;
            h.Set("Mode", (float)mode);
            // Settings that would clearly change the sound if a kernel ran. The two channels also
            // get different signals, so a swapped or copied channel would show.
            h.Set("Cutoff", 0.2f);
            h.Set("Reso", 1.0f);
            h.Set("Sat", 1.0f);
            const Signal left = Signal::Noise(0.7f, 3), right = Signal::Sine(300.0, 0.4f);
            h.SetInput(left, right);
            h.SetPitchHz(440.0f);
            h.Render(3);
            // Compared sample for sample without a tolerance: passing through means an unchanged
            // copy from frame 0 on.
            EXPECT_EQ(h.Left(), testsupport::Generate(left, 0, h.Frames(), 44100.0));
            EXPECT_EQ(h.Right(), testsupport::Generate(right, 0, h.Frames(), 44100.0));
            // Still 0 after rendering, because the mapping comes from a kernel and there is none.
            EXPECT_EQ(m->ParamToFrequency(m->m_pCutoff, 0.5f), 0.0f);
            EXPECT_EQ(m->FrequencyToParam(m->m_pCutoff, 1, 440.0f), 0.0f);
        }
    }
    EXPECT_EQ(ResonantType(-1), nullptr);
    EXPECT_EQ(ResonantType(kResonantKinds), nullptr);
}

// A voice clone is a new module of the same class with kernels of its own; it follows its
// master's settings and filters on its own state.
TEST(ResonantModule, VoicesHaveTheirOwnKernels)
{
    for (int kind = 0; kind < kResonantKinds; kind++) {
        std::unique_ptr<CResonantFilter> master(MakeResonant(kind));
        std::unique_ptr<CMachine> voice(master->CreateVoice(master.get(), 3));
        ASSERT_NE(voice, nullptr);
        // typeid reports the dynamic class through a reference to a polymorphic object; the named
        // references keep the pointer access out of its operand.
        const CMachine& vm = *voice;
        const CMachine& mm = *master;
        EXPECT_EQ(typeid(vm), typeid(mm));
        EXPECT_EQ(voice->m_iVoiceIndex, 3);
        EXPECT_EQ(voice->m_pMaster, master.get());
        CResonantFilter* v = static_cast<CResonantFilter*>(voice.get());
        EXPECT_EQ(v->m_iFilterCount, master->m_iFilterCount);
        for (int e = 0; e < master->m_iFilterCount; e++)
            for (int c = 0; c < 2; c++) {
                // Types without kernels have nothing to compare in this entry.
                if (!master->Kernel(e, c)) continue;
                ASSERT_NE(v->Kernel(e, c), nullptr);
                EXPECT_NE(v->Kernel(e, c), master->Kernel(e, c));
                const FilterCode& vk = *v->Kernel(e, c);
                const FilterCode& mk = *master->Kernel(e, c);
                EXPECT_EQ(typeid(vk), typeid(mk));
                EXPECT_EQ(v->Kernel(e, c)->m_iMode, e);
            }
    }

    // The SVF voice takes its master's band-pass mode and resonance; the master's kernels stay
    // untouched.
    std::unique_ptr<CStatevarFilter> master(new CStatevarFilter);
    // Only the master is set. The voice keeps its own defaults, lowpass without resonance, so the
    // gain measured below can come only from following the master.
    master->m_pMode->SetValue(BP);
    master->m_pCutoff->SetValue(0.5f);
    master->m_pReso->SetValue(0.5f);
    master->m_pReso->m_iRangeIndex = 0;
    {
        // The inner scope destroys the harness before the master's kernels are inspected, and the
        // master, which the voice points to, outlives it.
        ModuleHarness h(master->CreateVoice(master.get(), 0));
        h.SetInput(Signal::Silence());   // a voice takes its master's inputs
        master->m_pInputs[0] = h.Module()->m_pInputs[0];
        master->m_iInputCount = 1;
        // At the cutoff the band-pass gain is 1 / q. With r = 0.5 and "Fixed Q", q = 2 - 2 *
        // 0.492126^(1/4), about 0.325, which gives about 9.8 dB.
        EXPECT_NEAR(GainDb(h, ExpHz(0.5f)), testsupport::ToDb(1.0 / Damping(0.5, 0.5, 0)), 0.1);
        EXPECT_EQ(static_cast<CResonantFilter*>(h.Module())->m_iSelected, BP);
    }
    for (int e = 0; e < 4; e++) {
        StatevarFilter* k = static_cast<StatevarFilter*>(master->Kernel(e, 0));
        // Zero filter state and a map mode of -1 show that the voice's blocks did not run through
        // the master's kernels.
        EXPECT_EQ(k->m_Stage[0].band, 0.0f);
        EXPECT_EQ(k->GetFilterUtil()->m_iMapMode, -1);
    }
}
