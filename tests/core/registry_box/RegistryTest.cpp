// The module registry's fixed rows and their modules, the panel registry's sort and lookup,
// and the process-wide objects of the static initialiser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <string>
#include <typeinfo>
#include <vector>

#include "Box.h"
#include "ComponentRegistry.h"
#include "EngineInstances.h"
#include "MachineRegistry.h"
#include "StaticInit.h"
#include "Tables.h"
#include "gui/Resource.h"

namespace {

using Names = std::vector<std::string>;

// Walks the global registry from row 0 up and keeps the names whose category matches exactly,
// letter case included. The result stays in registry order, so comparing it with an expected list
// checks both which rows exist and how they are ordered.
Names RowsOf(const char* category)
{
    Names out;
    for (int i = 0; i < MachineRegistry.GetCount(); i++)
        if (std::strcmp(MachineRegistry.Get(i)->GetCategory(), category) == 0)
            out.push_back(MachineRegistry.Get(i)->GetName());
    return out;
}

// Shows the same category from the box's side: AddMachine fills the candidates and their type
// names are copied into strings, so the result doesn't depend on the local box, which is destroyed
// on return. It reads m_pszType, not the registry name, and the two differ for the bank.
Names CandidatesOf(const char* category)
{
    CBox box;
    box.AddMachine(category);
    Names out;
    for (int i = 0; i < box.m_iCandidateCount; i++) out.push_back(box.m_pCandidates[i]->m_pszType);
    return out;
}

struct CategoryRows {
    const char* category;
    Names rows;
};

// Expected names per category, in registry order. The lists hold 9, 8, 16, 5, 17, 13 and 1 names,
// 69 in all, and a module added to the registry needs its name here at the matching place.
// "SubPatch" is listed twice on purpose, under Generator and under Effect.
const CategoryRows kCategories[] = {
    {"Generator", {"Osc 1", "Osc 2", "Sampler", "Additive", "Pad", "Granular", "Noise", "Input", "SubPatch"}},
    {"Controller", {"NotePitch", "Frequency", "Phase", "FM", "Unison", "Pattern", "Scope", "Keyboard"}},
    {"Filter",
     {"SVF", "SVF2", "SKF", "Zolzer", "Moog", "Moog2", "Acid", "MS20", "EQ3", "EQ10", "EQ31", "Comb", "Allpass",
      "Formant", "Shelving", "Parametric"}},
    {"Amplifier", {"Amplifier", "Mixer", "Stereo", "Inverter", "Mid/Side"}},
    {"Effect",
     {"Delay", "Reverb", "Distortion", "Phaser", "Chorus", "Folder", "Compressor", "MultiComp", "PitchShift",
      "BitShuffle", "PanSpread", "Maximizer", "Limiter", "Boost", "SoftClip", "Repeater", "SubPatch"}},
    {"Modulator",
     {"LFO", "ADSR", "Envelope", "Step", "HFO", "Decay", "MidiTrig", "MidiData", "EnvFollow", "S&H", "Shaper",
      "Control", "Clock"}},
    {"Instrument Bank", {"InsBank"}},
};

}   // namespace

TEST(ModuleRegistry, RowsOfEachCategoryInTheirFixedOrder)
{
    // Stops the test on a wrong count, since the fixed row numbers used further down would then
    // mean nothing.
    ASSERT_EQ(MachineRegistry.GetCount(), kModuleTypeCount);
    int total = 0;
    for (const CategoryRows& c : kCategories) {
        SCOPED_TRACE(c.category);
        EXPECT_EQ(RowsOf(c.category), c.rows);
        // A box of the category holds one candidate per row, in the same order, whatever the
        // letter case of the category text.
        std::string lower = c.category;
        // The lowered text goes to the box only. RowsOf compares with strcmp and needs the
        // category as the registry spells it.
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        // The bank's row is named "InsBank"; the bank itself is typed "Instrument Bank".
        Names types = c.rows;
        if (c.category == std::string("Instrument Bank")) types = {"Instrument Bank"};
        EXPECT_EQ(CandidatesOf(lower.c_str()), types);
        total += (int)c.rows.size();
    }
    // Catches a row whose category is absent from the table: each per-category comparison would
    // still pass, but the sum would fall short of the registry's count.
    EXPECT_EQ(total, kModuleTypeCount);
    // Anchors of the global order that saved patches rely on.
    struct {
        int row;
        const char* name;
        const char* category;
    } anchors[] = {{0, "LFO", "Modulator"},       {8, "SVF", "Filter"},
                   {16, "Osc 1", "Generator"},    {23, "NotePitch", "Controller"},
                   {38, "EQ3", "Filter"},         {63, "Scope", "Controller"},
                   {65, "Input", "Generator"},    {66, "InsBank", "Instrument Bank"},
                   {67, "SubPatch", "Generator"}, {68, "SubPatch", "Effect"}};
    // The per-category lists can't see how categories interleave: moving a whole category
    // elsewhere would leave them equal. These absolute row numbers pin that down.
    for (auto& a : anchors) {
        EXPECT_STREQ(MachineRegistry.Get(a.row)->GetName(), a.name) << a.row;
        EXPECT_STREQ(MachineRegistry.Get(a.row)->GetCategory(), a.category) << a.row;
    }
    // Lookup by name ignores letter case, so "osc 1" reaches the row named "Osc 1".
    EXPECT_EQ(MachineRegistry.Find("osc 1"), 16);
    // Two rows carry this name, 67 as a Generator and 68 as an Effect; the second argument picks
    // between them, again in any letter case.
    EXPECT_EQ(MachineRegistry.Find("SUBPATCH", "effect"), 68);
    // The space is part of the name, so "Osc1" matches nothing and gives -1.
    EXPECT_EQ(MachineRegistry.Find("Osc1"), -1);
    // Rows run from 0 to 68, so 69 is the first index past the end. Out-of-range indexes on either
    // side give a null pointer.
    EXPECT_EQ(MachineRegistry.Get(69), nullptr);
    EXPECT_EQ(MachineRegistry.Get(-1), nullptr);
}

// Every row makes a module of its own type name (the bank's is typed "Instrument Bank"),
// allocated on a 64-byte boundary.
TEST(ModuleRegistry, EveryRowMakesItsModule)
{
    for (int row = 0; row < MachineRegistry.GetCount(); row++) {
        CMachineProxyBase* p = MachineRegistry.Get(row);
        CMachine* m = p->CreateMachine();
        // Must be an ASSERT: the lines below read through the pointer.
        ASSERT_NE(m, nullptr) << row;
        // Row 66 is the "InsBank" row, the one whose module type differs from its registry name.
        EXPECT_STREQ(m->m_pszType, row == 66 ? "Instrument Bank" : p->GetName()) << row;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(m) % 64, 0u) << row;
        // The caller owns what CreateMachine returns, so each module is deleted before the next
        // row makes its own.
        delete m;
    }
}

namespace {

// A factory that makes nothing, for filling a registry.
class CNoModule : public CMachineProxyBase {
public:
    CMachine* CreateMachine() override { return nullptr; }
    const char* GetName() override { return "X"; }
    const char* GetCategory() override { return "Effect"; }
};

}   // namespace

TEST(ModuleRegistry, RegistrationStopsAtCapacity)
{
    CMachineRegistry local;
    // The loop below expects exactly kMachineRegistryCapacity successes, which holds only when it
    // starts from an empty registry.
    local.Clear();
    CNoModule proxy;
    // The same proxy goes in each time, so this also shows that duplicates are accepted and each
    // takes a slot of its own.
    for (int i = 0; i < kMachineRegistryCapacity; i++) ASSERT_TRUE(local.Register(&proxy));
    EXPECT_FALSE(local.Register(&proxy));
    EXPECT_FALSE(local.Register(nullptr));
    // The refused calls must leave the count as it was.
    EXPECT_EQ(local.GetCount(), kMachineRegistryCapacity);
}

// ---------------------------------------------------------------------------------------
// Panel registry.

namespace {

// A panel factory that is nothing but a name. It keeps the pointer it is given without copying the
// text, so the string must outlive it; the fixture passes string literals.
class CNamedPanel : public CComponentProxyBase {
public:
    explicit CNamedPanel(const char* name) : m_pszName(name) {}
    CComponent* CreateComponent() override { return nullptr; }
    const char* GetName() override { return m_pszName; }
    const char* m_pszName;
};

// The 61 panel names in sorted order.
const char* const kSortedPanels[] = {"Additive",
                                     "ADSR",
                                     "AllpassFilter",
                                     "Amplifier",
                                     "BigEQ",
                                     "BitShuffle",
                                     "BoostFilter",
                                     "Chorus",
                                     "Clock",
                                     "CombFilter",
                                     "Compressor",
                                     "Control",
                                     "Decay",
                                     "Delay",
                                     "Distortion",
                                     "Envelope",
                                     "EnvFollow",
                                     "EQ3",
                                     "Equalizer",
                                     "FM",
                                     "Folder",
                                     "FormantFilter",
                                     "Frequency",
                                     "Granular",
                                     "HFO",
                                     "Input",
                                     "Inverter",
                                     "Keyboard",
                                     "LFO",
                                     "Limiter",
                                     "Maximizer",
                                     "Mid/Side",
                                     "MidiData",
                                     "MidiTrig",
                                     "Mixer",
                                     "MultiComp",
                                     "Noise",
                                     "NotePitch",
                                     "Osc 1",
                                     "Osc 2",
                                     "Output",
                                     "Pad",
                                     "PanSpread",
                                     "Parametric",
                                     "Pattern",
                                     "Phase",
                                     "Phaser",
                                     "PitchShift",
                                     "Repeater",
                                     "Reverb",
                                     "S&H",
                                     "Sampler",
                                     "Scope",
                                     "Shaper",
                                     "ShelvingFilter",
                                     "SoftClip",
                                     "StandardFilter",
                                     "Step",
                                     "Stereo",
                                     "SubPatch",
                                     "Unison"};
// Taken from the table, so loops follow its length; the sort test separately pins it to 61.
constexpr int kPanelCount = (int)(sizeof kSortedPanels / sizeof kSortedPanels[0]);

// Before each test, fills a registry of its own with the panels in scrambled order and sorts it,
// so the process-wide registry is not touched.
struct PanelRegistryFixture : ::testing::Test {
    void SetUp() override
    {
        registry.Clear();
        // All panels are built before any address is taken. The vector may move its elements as it
        // grows, which would leave pointers registered earlier dangling.
        for (int i = 0; i < kPanelCount; i++) panels.emplace_back(kSortedPanels[i]);
        // Registered in an order of their own: a fixed shuffle.
        std::vector<int> order(kPanelCount);
        // Visits each index once, because 37 and 61 share no factor: i = 0, 1, 2 give 11, 48, 24.
        for (int i = 0; i < kPanelCount; i++) order[i] = (i * 37 + 11) % kPanelCount;
        for (int i : order) ASSERT_TRUE(registry.Register(&panels[i]));
        registry.SortProxies();
    }
    // Declared before the registry and therefore destroyed after it, so the registered pointers
    // stay valid for the registry's whole life.
    std::vector<CNamedPanel> panels;
    CComponentRegistry registry;
};

}   // namespace

// The order depends on ignoring case: "Additive" precedes "ADSR" because d sorts before s, whereas
// a plain byte comparison would put the capital S first.
TEST_F(PanelRegistryFixture, SortsByNameWithoutRegardToCase)
{
    ASSERT_EQ(kPanelCount, 61);
    ASSERT_EQ(registry.GetCount(), kPanelCount);
    for (int i = 0; i < kPanelCount; i++) EXPECT_STREQ(registry.Get(i)->GetName(), kSortedPanels[i]) << i;
}

TEST_F(PanelRegistryFixture, FindsEveryNameInAnyLetterCase)
{
    for (int i = 0; i < kPanelCount; i++) {
        std::string upper = kSortedPanels[i], lower = kSortedPanels[i];
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        // The value returned is the position after sorting, not the order of registration, so it
        // equals the index in kSortedPanels.
        EXPECT_EQ(registry.FindComponentProxy(kSortedPanels[i]), i);
        EXPECT_EQ(registry.FindComponentProxy(upper.c_str()), i);
        EXPECT_EQ(registry.FindComponentProxy(lower.c_str()), i);
    }
    // Near misses: a dropped space, an empty name, one that sorts after the last entry, one that
    // is merely a prefix of others, a trailing space, and a module name that no panel carries.
    const char* missing[] = {"Osc1", "", "Zzz", "A", "Output ", "SVF"};
    for (const char* m : missing) EXPECT_EQ(registry.FindComponentProxy(m), -1) << m;
    EXPECT_EQ(registry.FindComponentProxy(nullptr), -1);

    // Sorting and searching with no entries must also work and report -1.
    CComponentRegistry empty;
    empty.Clear();
    empty.SortProxies();
    EXPECT_EQ(empty.FindComponentProxy("Osc 1"), -1);
}

// ---------------------------------------------------------------------------------------

TEST(StaticInit, ProcessWideObjectsAreSetUpWhenTheLibraryLoads)
{
    EXPECT_TRUE(StaticInitDone());
    EXPECT_TRUE(g_bPitchTablesBuilt);
    // MIDI note 69 is the A above middle C, 440 Hz in standard tuning.
    EXPECT_NEAR(g_fMidiNoteFreq[69], 440.0f, 1e-3);
    EXPECT_EQ(MachineRegistry.GetCount(), kModuleTypeCount);
    EXPECT_EQ(g_fClipDisplayRange, 10.0f);
    // An ASSERT, as the next line calls through the pointer.
    ASSERT_NE(g_pSpectrumFFT, nullptr);
    EXPECT_EQ(g_pSpectrumFFT->GetLength(), 512);
    EXPECT_NE(g_pResource, nullptr);
    EXPECT_EQ(CResource::GetCellSize(), 20);
    // Holds as long as no other test in the process leaves an engine listed.
    EXPECT_EQ(g_iEngineInstanceCount, 0);
    EXPECT_DOUBLE_EQ(g_dCpuTimerBase, 1e-9);
    // No panel class has landed yet; whatever is registered is sorted.
    for (int i = 0; i + 1 < ComponentRegistry.GetCount(); i++)
        EXPECT_LE(strcasecmp(ComponentRegistry.Get(i)->GetName(), ComponentRegistry.Get(i + 1)->GetName()), 0);
}

TEST(StaticInit, InstanceListHoldsAtMostOneHundredEngines)
{
    // One more entry than the list can hold, so the last is there to be refused. The values are
    // made-up distinct addresses (64, 128, 192 and so on) with no objects behind them; they serve
    // as identities and must never be dereferenced.
    KSynth* fake[kMaxEngineInstances + 1];
    for (int i = 0; i <= kMaxEngineInstances; i++)
        fake[i] = reinterpret_cast<KSynth*>(static_cast<uintptr_t>(64 * (i + 1)));
    for (int i = 0; i < kMaxEngineInstances; i++) ASSERT_TRUE(AddEngineInstance(fake[i]));
    EXPECT_FALSE(AddEngineInstance(fake[kMaxEngineInstances]));
    // Removing from the middle closes the gap: the entry after the removed one, fake[4], moves
    // down into slot 3.
    RemoveEngineInstance(fake[3]);
    EXPECT_EQ(g_iEngineInstanceCount, kMaxEngineInstances - 1);
    EXPECT_EQ(g_pEngineInstances[3], fake[4]);
    // The list is process-wide, so the made-up pointers must be gone before any other code walks
    // it.
    ClearEngineInstances();
    EXPECT_EQ(g_iEngineInstanceCount, 0);
}
