// The panel registry: one row per panel, each under the editor name of a module that shows
// it, found without regard to case; the editor names that have no panel yet are exactly the
// list below, and they fall back to the frame's plain panel. A panel that lands strikes its
// name from the list and adds it to the panels.
#include <gtest/gtest.h>

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Box.h"
#include "ComponentRegistry.h"
#include "Instrument.h"
#include "Machine.h"
#include "MachineRegistry.h"
#include "gui/Component.h"
#include "panels/TablePanel.h"

namespace {

// Every editor name a module in a box can carry.
constexpr int kEditorNames = 61;

const std::vector<std::string> kPanels = {
    "Additive", "ADSR", "AllpassFilter", "Amplifier", "BigEQ", "BitShuffle", "BoostFilter", "Chorus", "Clock",
    "CombFilter", "Compressor", "Control", "Decay", "Delay", "Distortion", "Envelope", "EnvFollow",
    "EQ3", "Equalizer", "FM", "Folder", "FormantFilter", "Frequency", "Granular", "HFO", "Input",
    "Inverter", "Keyboard", "LFO", "Limiter", "Maximizer", "Mid/Side", "MidiData", "MidiTrig",
    "Mixer", "MultiComp", "Noise", "NotePitch", "Osc 1", "Osc 2", "Output", "Pad", "PanSpread",
    "Parametric", "Pattern", "Phase", "Phaser", "PitchShift", "Repeater", "Reverb", "S&H", "Sampler", "Scope",
    "Shaper", "ShelvingFilter", "SoftClip", "StandardFilter", "Step", "Stereo", "SubPatch", "Unison",
};

const std::vector<std::string> kOnTheFallback = {
};

bool LessNoCase(const std::string& a, const std::string& b)
{
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

std::string EditorName(const CMachine* m)
{
    const char* n = m->m_pszCaption && m->m_pszCaption[0] ? m->m_pszCaption : m->m_pszType;
    return n ? n : "";
}

// The editor names of every module type and the Output module, sorted without regard to case.
std::vector<std::string> ModuleEditorNames()
{
    std::set<std::string, decltype(&LessNoCase)> names(&LessNoCase);
    {
        CInstrument patch;
        CBox* out = patch.GetOutputBox() ? patch.GetOutputBox() : patch.AddBox("Output");
        if (out && out->m_pMachine) names.insert(EditorName(out->m_pMachine));
    }
    for (int row = 0; row < MachineRegistry.GetCount(); ++row) {
        CMachineProxyBase* proxy = MachineRegistry.Get(row);
        if (!proxy || std::strcmp(proxy->GetCategory(), "Instrument Bank") == 0) continue;
        std::unique_ptr<CMachine> m(proxy->CreateMachine());
        if (m) names.insert(EditorName(m.get()));
    }
    return {names.begin(), names.end()};
}

std::vector<std::string> RegisteredNames()
{
    std::vector<std::string> names;
    for (int i = 0; i < ComponentRegistry.GetCount(); ++i) names.push_back(ComponentRegistry.Get(i)->GetName());
    return names;
}

}   // namespace

TEST(PanelRegistry, OneRowPerPanelSortedByName)
{
    std::vector<std::string> want = kPanels;
    std::sort(want.begin(), want.end(), LessNoCase);
    EXPECT_EQ(RegisteredNames(), want);
    EXPECT_EQ(size_t(ComponentRegistry.GetCount()) + kOnTheFallback.size(), size_t(kEditorNames));
    if (kOnTheFallback.empty()) {
        EXPECT_EQ(ComponentRegistry.GetCount(), kEditorNames);
    }
}

TEST(PanelRegistry, EveryNameIsAModulesEditorNameAndTheRestFallBack)
{
    const std::vector<std::string> modules = ModuleEditorNames();
    EXPECT_EQ(modules.size(), size_t(kEditorNames));
    std::vector<std::string> fallback;
    for (const std::string& name : modules)
        if (ComponentRegistry.FindComponentProxy(name.c_str()) < 0) fallback.push_back(name);
    std::vector<std::string> want = kOnTheFallback;
    std::sort(want.begin(), want.end(), LessNoCase);
    EXPECT_EQ(fallback, want);
    for (const std::string& name : RegisteredNames())
        EXPECT_TRUE(std::binary_search(modules.begin(), modules.end(), name, LessNoCase))
            << "\"" << name << "\" is no module's editor name";
}

// Each factory makes a panel that answers its own name; names are found in any letter case,
// absent ones not at all.
TEST(PanelRegistry, FactoriesAnswerTheirNamesInAnyCase)
{
    for (int i = 0; i < ComponentRegistry.GetCount(); ++i) {
        CComponentProxyBase* proxy = ComponentRegistry.Get(i);
        std::unique_ptr<CComponent> panel(proxy->CreateComponent());
        ASSERT_NE(panel, nullptr) << proxy->GetName();
        EXPECT_STREQ(panel->GetTypeName(), proxy->GetName());
        std::string lower = proxy->GetName(), upper = lower;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(ComponentRegistry.FindComponentProxy(lower.c_str()), i) << lower;
        EXPECT_EQ(ComponentRegistry.FindComponentProxy(upper.c_str()), i) << upper;
    }
    for (const char* absent : {"", "Phas", "Phase ", "Nonesuch", "S&H2"})
        EXPECT_EQ(ComponentRegistry.FindComponentProxy(absent), -1) << absent;
}

// A table panel's spec holds what the sweep relies on: ids in their ranges and unique, combos
// with items, a name equal to the factory's.
TEST(PanelRegistry, TablePanelSpecsAreWellFormed)
{
    for (int i = 0; i < ComponentRegistry.GetCount(); ++i) {
        CComponentProxyBase* proxy = ComponentRegistry.Get(i);
        std::unique_ptr<CComponent> panel(proxy->CreateComponent());
        auto* table = dynamic_cast<CTablePanel*>(panel.get());
        if (!table) continue;
        const PanelSpec& spec = table->GetSpec();
        SCOPED_TRACE(spec.name);
        EXPECT_STREQ(spec.name, proxy->GetName());
        EXPECT_GT(spec.cellsWide, 0);
        EXPECT_GT(spec.heightBase, 1);
        for (int l = 0; l < spec.LayoutCount(); ++l) {
            const PanelLayout& layout = spec.LayoutAt(l);
            std::set<int> ids;
            for (int r = 0; r < layout.count; ++r) {
                const PanelRow& row = layout.rows[r];
                EXPECT_TRUE(ids.insert(row.id).second) << row.id;
                switch (row.kind) {
                case PanelRowKind::Knob: EXPECT_TRUE(row.id >= 6001 && row.id <= 6019) << row.id; break;
                case PanelRowKind::Combo:
                    EXPECT_TRUE(row.id >= 6021 && row.id <= 6029) << row.id;
                    EXPECT_GT(row.itemCount, 0) << row.id;
                    break;
                case PanelRowKind::Switch:
                case PanelRowKind::Radio: EXPECT_TRUE(row.id >= 6151 && row.id <= 6168) << row.id; break;
                case PanelRowKind::TextButton:
                    EXPECT_TRUE(row.id >= 6151 && row.id <= 6168) << row.id;
                    EXPECT_GT(row.buttonCells, 0) << row.id;
                    break;
                case PanelRowKind::Slider: EXPECT_TRUE(row.id >= 6172 && row.id <= 6189) << row.id; break;
                }
            }
        }
    }
}
