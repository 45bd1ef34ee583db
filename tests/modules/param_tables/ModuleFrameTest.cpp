// What every module type's constructor leaves besides its parameters, and what its voice clone
// copies of it: the type name a patch stores, the editor panel's name the panel table looks up,
// the flag bits (stereo choice, generator, modulator) and whether it renders without inputs.
// Each module is created from its registry row, as a box creates it.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <typeinfo>

#include "Machine.h"
#include "MachineRegistry.h"

namespace {

struct Frame {
    const char* type;
    const char* caption;
    unsigned flags;
    int source;   // m_bSource
};

constexpr Frame kFrames[] = {
    {"Amplifier", "Amplifier", kMachineStereoChoice, 0},
    {"FM", "FM", kMachineStereoChoice | kMachineGenerator, 1},
    {"Frequency", "Frequency", kMachineStereoChoice, 0},
    {"Keyboard", "Keyboard", kMachineStereoChoice, 0},
    {"Pattern", "Pattern", kMachineStereoChoice, 0},
    {"Phase", "Phase", kMachineStereoChoice, 0},
    {"Unison", "Unison", kMachineStereoChoice, 0},
    {"Compressor", "Compressor", kMachineStereoChoice, 0},
    {"Limiter", "Limiter", kMachineStereoChoice, 0},
    {"MultiComp", "MultiComp", kMachineStereoChoice, 0},
    {"Delay", "Delay", kMachineStereoChoice, 0},
    {"PitchShift", "PitchShift", kMachineStereoChoice, 0},
    {"Envelope", "Envelope", kMachineModulator, 1},
    {"Clock", "Clock", kMachineStereoChoice | kMachineModulator, 1},
    {"Control", "Control", kMachineModulator, 1},
    {"Decay", "Decay", kMachineStereoChoice | kMachineModulator, 1},
    {"EnvFollow", "EnvFollow", kMachineStereoChoice | kMachineModulator, 0},
    {"ADSR", "ADSR", kMachineStereoChoice | kMachineModulator, 1},
    {"HFO", "HFO", kMachineStereoChoice | kMachineGenerator | kMachineModulator, 1},
    {"LFO", "LFO", kMachineStereoChoice | kMachineModulator, 1},
    {"MidiData", "MidiData", kMachineModulator, 1},
    {"S&H", "S&H", kMachineStereoChoice | kMachineModulator, 0},
    {"Shaper", "Shaper", kMachineStereoChoice | kMachineModulator, 0},
    {"Step", "Step", kMachineModulator, 1},
    {"MidiTrig", "MidiTrig", kMachineModulator, 1},
    {"SVF", "StandardFilter", kMachineStereoChoice, 0},
    {"Moog2", "StandardFilter", kMachineStereoChoice, 0},
    {"Acid", "StandardFilter", kMachineStereoChoice, 0},
    {"MS20", "StandardFilter", kMachineStereoChoice, 0},
    {"Comb", "CombFilter", kMachineStereoChoice, 0},
    {"Allpass", "AllpassFilter", kMachineStereoChoice, 0},
};

CMachine* CreateByType(const char* type)
{
    for (int row = 0; row < MachineRegistry.GetCount(); row++) {
        CMachineProxyBase* proxy = MachineRegistry.Get(row);
        if (std::strcmp(proxy->GetName(), type) == 0) return proxy->CreateMachine();
    }
    return nullptr;
}

TEST(ModuleFrame, ConstructorsLeaveTypeCaptionFlagsAndSource)
{
    for (const Frame& f : kFrames) {
        SCOPED_TRACE(f.type);
        std::unique_ptr<CMachine> m(CreateByType(f.type));
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->m_pszType, f.type);
        EXPECT_STREQ(m->m_pszCaption, f.caption);
        EXPECT_EQ(m->m_iFlags, f.flags);
        EXPECT_EQ(m->m_bSource, f.source);
        EXPECT_TRUE(m->m_bParamsMade);
    }
}

// A voice clone is a module of the same class, set up as that voice of its master: same
// type, panel, flags, version and parameter list. A clone that would allocate nothing of its
// own (a module that answers with itself) is left out, and so are the sub-patch rows: their
// category variants clone into plain sub-patches (PatchMachine.h).
TEST(ModuleFrame, EveryVoiceCloneIsTheSameModuleType)
{
    for (int row = 0; row < MachineRegistry.GetCount(); row++) {
        CMachineProxyBase* proxy = MachineRegistry.Get(row);
        SCOPED_TRACE(proxy->GetName());
        if (std::strcmp(proxy->GetName(), "SubPatch") == 0) continue;
        std::unique_ptr<CMachine> master(proxy->CreateMachine());
        ASSERT_NE(master, nullptr);
        CMachine* clone = master->CreateVoice(master.get(), 3);
        if (!clone) continue;   // the patch types make no clones
        if (clone == master.get()) continue;
        std::unique_ptr<CMachine> owned(clone);
        const CMachine& masterRef = *master;
        EXPECT_EQ(std::string(typeid(*clone).name()), std::string(typeid(masterRef).name()));
        EXPECT_STREQ(clone->m_pszType, master->m_pszType);
        EXPECT_STREQ(clone->m_pszCaption, master->m_pszCaption);
        EXPECT_EQ(clone->m_iFlags, master->m_iFlags);
        EXPECT_EQ(clone->m_bSource, master->m_bSource);
        EXPECT_EQ(clone->m_iVersion, master->m_iVersion);
        EXPECT_EQ(clone->m_iParamCount, master->m_iParamCount);
        EXPECT_EQ(clone->m_iVoiceIndex, 3);
        EXPECT_EQ(clone->m_pMaster, master.get());
    }
}

}   // namespace
