// The engine and the shells are built apart and meet only through two tables of virtual
// operations, so every operation must sit in its agreed slot.
#include "KServer_Interface.h"
#include "KSynth_Interface.h"

#include <cstring>
#include <gtest/gtest.h>
#include <type_traits>

namespace {

// Slot index of a virtual member function under the Itanium C++ ABI (gcc and clang): the
// pointer-to-member holds 1 + the byte offset of the slot in the table.
template <typename PMF>
long SlotOf(PMF pmf)
{
    // A pointer to member is two words here, the slot word and an adjustment of the object
    // pointer. A compiler that lays it out in another size stops at this line instead of yielding
    // wrong numbers.
    static_assert(sizeof(PMF) == 2 * sizeof(void*), "Itanium member pointer expected");
    long word;
    // Copies only the first word; the adjustment behind it plays no part in the slot. Going
    // through memcpy avoids a cast that the language does not allow for member pointers.
    std::memcpy(&word, &pmf, sizeof word);
    // The low bit tells a virtual function from a plain address. The check does not end the
    // function, so after a failure the returned number means nothing.
    EXPECT_EQ(word & 1, 1) << "not a virtual function";
    // With 8-byte pointers, slot 2 is stored as 17, and (17 - 1) / 8 gives 2 again.
    return (word - 1) / static_cast<long>(sizeof(void*));
}

// One operation added after the interface's own ones lands in the slot just past them.
struct SynthProbe : KSynth_Interface {
    // The name and signature must differ from every operation of the base: a match would override
    // that one and take its slot instead of a new one. No object is needed, so it can stay pure.
    virtual void Next() = 0;
};
struct ServerProbe : KServer_Interface {
    virtual void Next() = 0;
};

}   // namespace

// The rows are anchors in rising slot order, not a full list. An operation inserted between slots
// 2 and 5 leaves Init at 2 but moves IsBusy to 6 and every later row up by one.
TEST(InterfaceSlots, SynthOperationsSitInTheirSlots)
{
    struct Case {
        long slot;
        long expected;
        const char* name;
    } cases[] = {
        {SlotOf(&KSynth_Interface::SetGUI), 0, "SetGUI"},
        {SlotOf(&KSynth_Interface::Init), 2, "Init"},
        {SlotOf(&KSynth_Interface::IsBusy), 5, "IsBusy"},
        {SlotOf(&KSynth_Interface::SetProcessing), 9, "SetProcessing"},
        {SlotOf(&KSynth_Interface::LockGUI), 10, "LockGUI"},
        {SlotOf(&KSynth_Interface::Shutdown), 13, "Shutdown"},
        {SlotOf(&KSynth_Interface::OpenEditor), 14, "OpenEditor"},
        {SlotOf(&KSynth_Interface::EditorIdle), 21, "EditorIdle"},
        {SlotOf(&KSynth_Interface::LoadPatchDir), 24, "LoadPatchDir"},
        {SlotOf(&KSynth_Interface::TransportStart), 29, "TransportStart"},
        {SlotOf(&KSynth_Interface::SetSampleRate), 31, "SetSampleRate"},
        {SlotOf(&KSynth_Interface::SetTempo), 35, "SetTempo"},
        {SlotOf(&KSynth_Interface::SelectProgram), 36, "SelectProgram"},
        {SlotOf(&KSynth_Interface::LoadProgram), 37, "LoadProgram"},
        {SlotOf(&KSynth_Interface::SetMPE), 38, "SetMPE"},
        {SlotOf(&KSynth_Interface::SetMPEPitchBendRange), 40, "SetMPEPitchBendRange"},
        {SlotOf(&KSynth_Interface::NewStorage), 43, "NewStorage"},
        {SlotOf(&KSynth_Interface::SetChunk), 46, "SetChunk"},
        {SlotOf(&KSynth_Interface::GetChunk), 47, "GetChunk"},
        {SlotOf(&KSynth_Interface::QueueMidiEvent), 48, "QueueMidiEvent"},
        {SlotOf(&KSynth_Interface::SetInputs), 49, "SetInputs"},
        {SlotOf(&KSynth_Interface::Process), 51, "Process"},
        {SlotOf(&KSynth_Interface::IsOutputSilent), 52, "IsOutputSilent"},
        {SlotOf(&KSynth_Interface::SetParameter), 58, "SetParameter"},
        {SlotOf(&KSynth_Interface::ReadHostParameters), 61, "ReadHostParameters"},
        {SlotOf(&KSynth_Interface::SetHostName), 65, "SetHostName"},
        {SlotOf(&KSynth_Interface::GetCurrentChunk), 67, "GetCurrentChunk"},
        {SlotOf(&KSynth_Interface::SetBankName), 68, "SetBankName"},
        {SlotOf(&KSynth_Interface::CopyProgramNames), 69, "CopyProgramNames"},
        {SlotOf(&KSynth_Interface::OnKeyDown), 70, "OnKeyDown"},
        {SlotOf(&KSynth_Interface::CallWindowCallback), 78, "CallWindowCallback"},
    };
    // Failures do not end the loop, so the first name reported shows where the shift begins.
    for (const auto& c : cases) EXPECT_EQ(c.slot, c.expected) << c.name;
}

TEST(InterfaceSlots, ServerOperationsSitInTheirSlots)
{
    struct Case {
        long slot;
        long expected;
        const char* name;
    } cases[] = {
        {SlotOf(&KServer_Interface::GetPluginType), 0, "GetPluginType"},
        {SlotOf(&KServer_Interface::GetSynth), 1, "GetSynth"},
        {SlotOf(&KServer_Interface::GetBankName), 4, "GetBankName"},
        {SlotOf(&KServer_Interface::UpdateDisplay), 5, "UpdateDisplay"},
        {SlotOf(&KServer_Interface::ForceProgramChange), 6, "ForceProgramChange"},
        {SlotOf(&KServer_Interface::PerformEdit), 9, "PerformEdit"},
        {SlotOf(&KServer_Interface::ResizeVSTWindow), 10, "ResizeVSTWindow"},
        {SlotOf(&KServer_Interface::LoadPatchDir), 11, "LoadPatchDir"},
        {SlotOf(&KServer_Interface::SetBankUpdate), 15, "SetBankUpdate"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.slot, c.expected) << c.name;
}

TEST(InterfaceSlots, TablesHoldExactlyTheStatedCountAndNoDestructor)
{
    // Slots count from zero, so the index of the added operation equals the number of slots before
    // it: with 79 operations in slots 0 to 78, it lands in 79.
    EXPECT_EQ(SlotOf(&SynthProbe::Next), kSynthInterfaceSlots);
    EXPECT_EQ(SlotOf(&ServerProbe::Next), kServerInterfaceSlots);
    // The literals pin the constants themselves, so an interface and its constant cannot grow
    // together unnoticed.
    EXPECT_EQ(kSynthInterfaceSlots, 79);
    EXPECT_EQ(kServerInterfaceSlots, 16);
    // A virtual destructor would take two slots of its own under this ABI. Without one, an object
    // must not be deleted through a pointer to its interface.
    EXPECT_FALSE(std::has_virtual_destructor<KSynth_Interface>::value);
    EXPECT_FALSE(std::has_virtual_destructor<KServer_Interface>::value);
    // Only the table pointer: the interfaces carry no data.
    EXPECT_EQ(sizeof(KSynth_Interface), sizeof(void*));
    EXPECT_EQ(sizeof(KServer_Interface), sizeof(void*));
}

TEST(InterfaceSlots, StartKindIsPackedFirstCharacterHigh)
{
    // The first character fills the top byte, 0x53, and the last the lowest, 0x54. Comparing the
    // number checks the packing independently of the machine's byte order.
    EXPECT_EQ(kEditorKindStart, 0x53545254u);
}
