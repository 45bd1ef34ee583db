// What a host's state save answers while the open editor has not yet loaded what the host set
// (a state handed over, a program change): the state or program the host set last, with its
// program number and the bank it names, never the patch it replaces; the same while a form
// waits (the editor loads nothing then) and after a bank picked in the editor before the load.
// The patch window on the real engine and a copy of the built banks (the window tests' rig).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "MsgBox.h"
#include "ResourceShared.h"
#include "Storage.h"
#include "WindowRig.h"
#include "editor/CommandIds.h"

using namespace windowtest;

namespace pendinghostload {

// A saved state as a shell reads it: the engine's answer, its bank, program and bytes.
struct Saved {
    int ok = 0;
    int bank = -1;
    int program = -1;
    std::string data;
};

Saved Save(KSynth* synth)
{
    Saved s;
    CStorage storage;
    s.ok = synth->GetCurrentChunk(&storage, &s.bank, &s.program);
    s.data.assign(reinterpret_cast<const char*>(storage.m_pBuffer), size_t(storage.m_nPos));
    return s;
}

// The host restores a state as the shells do: the bank it names selected, then the patch.
void Restore(KSynth* synth, int bank, const char* bankName, const Saved& state)
{
    synth->LoadPatchDir(bank, bankName);
    CStorage* storage = synth->NewStorage();
    synth->FillStorage(storage, state.data.data(), int(state.data.size()));
    EXPECT_EQ(synth->SetChunk(bank, state.program, storage), nullptr);
}

// A form shown by the shell and answered later.
int PendProperties(char*, char*, char*, void*)
{
    return kAppDialogPending;
}

const char* const kBanks[] = {"Velmora Bass", "Velmora Effect"};

class PendingHostLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(HaveBuiltData()) << "the built banks and skins are missing";
        rig.reset(new WindowRig(false, true));
        for (int k = 0; k < kMaxBanks; k++) g_szInstalledBanks[k][0] = 0;
        g_iInstalledBankCount = 0;
        for (int k = 0; k < 2; k++) rig->synth->SetBankName(k, kBanks[k]);
        // Two programs of the two banks as the engine saves them once loaded.
        for (int k = 0; k < 2; k++) {
            rig->synth->LoadPatchDir(k, kBanks[k]);
            ASSERT_EQ(rig->synth->LoadProgram(k, 1 + k), 1);
            Idle();
            states[k] = Save(rig->synth);
            ASSERT_EQ(states[k].ok, 1);
            ASSERT_EQ(states[k].bank, k);
            ASSERT_EQ(states[k].program, 1 + k);
        }
        ASSERT_NE(states[0].data, states[1].data);
    }
    void TearDown() override { rig.reset(); }
    void Idle(int n = 2)
    {
        for (int i = 0; i < n; i++) rig->synth->EditorIdle();
    }
    KSynth* Synth() { return rig->synth; }
    std::unique_ptr<WindowRig> rig;
    Saved states[2];
};

// "" when the save is the state, else what differs.
std::string Differs(const Saved& got, const Saved& want)
{
    if (got.ok == 1 && got.bank == want.bank && got.program == want.program && got.data == want.data) return "";
    return "bank " + std::to_string(got.bank) + " program " + std::to_string(got.program) + ", " +
        std::to_string(got.data.size()) + " bytes" + (got.data == want.data ? " (the same data)" : " (other data)") +
        " instead of bank " + std::to_string(want.bank) + " program " + std::to_string(want.program) + ", " +
        std::to_string(want.data.size()) + " bytes";
}

// Twenty restores, each followed by a save at once and every other one by the editor's idle:
// every save holds the state just set. With a "Properties" form waiting the editor loads
// nothing, and the saves still answer the state set last; once the form is gone it is loaded.
TEST_F(PendingHostLoad, ASaveAnswersTheStateTheHostSetLastWhetherLoadedOrNot)
{
    for (const bool form : {false, true}) {
        SCOPED_TRACE(form ? "a Properties form waits" : "no form");
        if (form) {
            rig->Root()->AppDialogProperties = PendProperties;
            rig->W()->SendCommand(kCmdPatchProperties);
            ASSERT_TRUE(rig->Root()->FormPending());
            ASSERT_GT(MsgBoxModalDepth(rig->Root()), 0);
        }
        int wrong = 0;
        std::string first;
        for (int i = 0; i < 20; i++) {
            const Saved& state = states[i % 2];
            Restore(Synth(), state.bank, kBanks[state.bank], state);
            for (int again = 0; again < 1 + i % 2; again++) {
                if (again) Idle();
                const std::string why = Differs(Save(Synth()), state);
                if (!why.empty() && wrong++ == 0)
                    first = "save " + std::to_string(i) + (again ? " after the idle: " : " at once: ") + why;
            }
        }
        EXPECT_EQ(wrong, 0) << wrong << " of 30 saves did not hold the state just set; first " << first;
        // The last state: loaded (no form), or still waiting for the form.
        EXPECT_EQ(Synth()->HasPendingState(), form);
        if (form) {
            rig->Root()->AnswerForm(0);
            Idle();
            EXPECT_FALSE(Synth()->HasPendingState());
            EXPECT_EQ(Differs(Save(Synth()), states[1]), "");
        }
    }
}

// A state restored just before a bank is picked in the editor, and loaded after: its patch
// stays the state's, named by the state's bank, before and after the load.
TEST_F(PendingHostLoad, AStateLoadedAfterABankPickKeepsItsBank)
{
    for (int k = 0; k < 2; k++) {
        SCOPED_TRACE(kBanks[k]);
        const Saved& state = states[k];
        Restore(Synth(), state.bank, kBanks[state.bank], state);
        rig->W()->SendCommand(kCmdBankSelectFirst + uint32_t(1 - k));
        ASSERT_EQ(Synth()->GetBank(), 1 - k) << "the pick selected the other bank";
        EXPECT_EQ(Differs(Save(Synth()), state), "");
        Idle();
        ASSERT_FALSE(Synth()->HasPendingState());
        EXPECT_EQ(Differs(Save(Synth()), state), "");
    }
}

// A host program change the editor has not loaded yet: the save names that program of the
// selected bank with the data it will have once loaded.
TEST_F(PendingHostLoad, ASaveAnswersTheHostsPendingProgramChange)
{
    const Saved& other = states[0];
    Restore(Synth(), other.bank, kBanks[other.bank], other);
    Idle();
    Synth()->LoadPatchDir(1, kBanks[1]);
    ASSERT_EQ(Synth()->LoadProgram(1, 2), 1);
    ASSERT_EQ(Synth()->PendingProgram(), 2);
    EXPECT_EQ(Differs(Save(Synth()), states[1]), "");
    Idle();
    ASSERT_EQ(Synth()->PendingProgram(), -1);
    EXPECT_EQ(Differs(Save(Synth()), states[1]), "");
}

}   // namespace pendinghostload
