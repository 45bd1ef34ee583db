// The patch: default patches, graph edits, the block's controller messages, saving and loading.
#include <algorithm>
#include <cmath>
#include <memory>

#include "EventControl.h"
#include "MidiEvents.h"
#include "Output.h"
#include "Param.h"
#include "PatchFixtures.h"
#include "TestSupport.h"
#include "gui/Resource.h"

namespace {

// Falls back to an empty string so that a missing box or machine shows up as a failed comparison
// instead of a null read.
const char* SelectedType(CBox* b)
{
    return b && b->m_pMachine ? b->m_pMachine->m_pszType : "";
}

// The state expected of one box right after the default patch is built. Places are in cells, so
// the test multiplies them by the cell size before comparing.
struct BoxExpect {
    const char* name;
    const char* type;
    int x, y;   // in cells
    bool enabled;
    const char* input;   // first input, or "none"
    int channels;
    int panelOpen;
};

// One patch type with its full box list; the length of the list is checked too, so a box added to
// a default patch must be added here.
struct DefaultCase {
    int type;
    std::vector<BoxExpect> boxes;
};

TEST(DefaultPatch, EachTypeBuildsItsBoxesWiresAndPlaces)
{
    const std::vector<DefaultCase> cases = {
        {0, {{"Output1", "Output", 40, 16, true, "none", 2, 1}}},
        {1,
         {{"Generator1", "Osc 1", 0, 0, true, "none", 1, 1},
          {"Filter1", "SVF", 0, 8, true, "Generator1", 1, 1},
          {"Amplifier1", "Amplifier", 10, 8, true, "Filter1", 1, 1},
          {"Controller1", "NotePitch", 20, 8, true, "Amplifier1", 1, 1},
          {"Effect1", "Delay", 30, 8, true, "Controller1", 2, 0},
          {"Output1", "Output", 30, 24, true, "Effect1", 2, 0},
          {"Modulator1", "LFO", 0, 18, true, "none", 1, 1}}},
        {2,
         {{"Generator1", "Sampler", 0, 0, true, "none", 1, 1},
          {"Filter1", "SVF", 0, 8, false, "Generator1", 1, 1},
          {"Amplifier1", "Amplifier", 10, 8, true, "Filter1", 1, 1},
          {"Controller1", "NotePitch", 20, 8, true, "Amplifier1", 1, 1},
          {"Effect1", "Delay", 30, 8, false, "Controller1", 2, 1},
          {"Output1", "Output", 40, 8, true, "Effect1", 2, 1},
          {"Modulator1", "LFO", 0, 18, true, "none", 1, 0}}},
        {3,
         {{"Generator1", "Input", 0, 0, true, "none", 2, 1}, {"Output1", "Output", 22, 10, true, "Generator1", 2, 1}}},
    };
    const int c = CResource::GetCellSize();
    for (const DefaultCase& dc : cases) {
        SCOPED_TRACE(dc.type);
        CInstrument patch;
        patch.CreateDefaultPatch(dc.type);
        // The Output box is not part of any category count and is added on its own. Type 1 gives 6
        // boxes in categories plus the Output, 7 in all. Comparing the total catches boxes that
        // the list does not name.
        int total = patch.GetOutputBox() ? 1 : 0;
        for (int k = 0; k < kBoxCategories; k++) total += patch.GetBoxCount(k);
        EXPECT_EQ(total, (int)dc.boxes.size());
        for (const BoxExpect& e : dc.boxes) {
            SCOPED_TRACE(e.name);
            CBox* b = patch.FindBox(e.name);
            // A missing box ends the whole test here, because the checks below read through the
            // pointer.
            ASSERT_NE(b, nullptr);
            EXPECT_STREQ(b->m_szName, e.name);
            EXPECT_STREQ(SelectedType(b), e.type);
            EXPECT_EQ(b->m_iX, e.x * c);
            EXPECT_EQ(b->m_iY, e.y * c);
            EXPECT_EQ(b->m_bEnabled != 0, e.enabled);
            EXPECT_STREQ(b->m_szInputNames[0], e.input);
            EXPECT_EQ(b->m_iChannels, e.channels);
            EXPECT_EQ(b->m_bPanelOpen, e.panelOpen);
            // Each module must point back to the patch that holds it, not just sit in one of its
            // boxes.
            EXPECT_EQ(b->m_pMachine->m_pInstrument, &patch);
        }
        // The effect patch passes its input at unity: the Output level index 3 (factor 1.0).
        COutput* out = static_cast<COutput*>(patch.GetOutputMachine());
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->m_pVolume->m_iPower, dc.type == 3 ? 3 : 0);
    }
}

TEST(PatchGraph, SeventeenthBoxOfACategoryIsRefused)
{
    CInstrument patch;
    // Every add up to the limit has to succeed, otherwise the refusal below could have another
    // cause.
    for (int i = 0; i < kMaxCategoryBoxes; i++) ASSERT_NE(patch.AddBox("Filter"), nullptr);
    EXPECT_EQ(patch.AddBox("Filter"), nullptr);
    EXPECT_EQ(patch.GetBoxCount(kCatFilter), 16);
    // Numbering starts at 1, so the sixteenth box is Filter16. A category name that is not known
    // is refused with null as well.
    EXPECT_NE(patch.FindBox("Filter16"), nullptr);
    EXPECT_EQ(patch.AddBox("Nonsense"), nullptr);
    // Other categories still take boxes.
    EXPECT_NE(patch.AddBox("Modulator"), nullptr);
}

TEST(PatchGraph, RemovingABoxRenamesTheLaterOnesAndForgetsItEverywhere)
{
    CInstrument patch;
    CBox* f[4];
    // The array index is one less than the number in the name: f[1] is Filter2, the box removed
    // below, and f[2] and f[3] are Filter3 and Filter4.
    for (CBox*& b : f) b = patch.AddBox("Filter");
    CBox* lfo = patch.AddBox("Modulator");
    patch.AddBox("Output");
    // The receiving box comes first and the source second: Filter2 feeds Filter3, and Filter3
    // feeds Output1. One wire therefore loses its source, while the other must follow a renamed
    // one.
    ASSERT_EQ(patch.ConnectByName("Filter3", "Filter2", 0.5f), 1);
    ASSERT_EQ(patch.ConnectByName("Output1", "Filter3", 1.0f), 1);
    // Filter2 modulates a parameter of Filter4, the Modulator one of Filter3's.
    CParam* p4 = f[3]->m_pMachine->m_pParams[0];
    CParam* p3 = f[2]->m_pMachine->m_pParams[0];
    p4->ToggleModSource("Filter2");
    p3->ToggleModSource("Modulator1");
    // ToggleModSource is given a name; after resolving, m_pSources holds the box itself, as the
    // check against lfo shows. Both forms have to be right after the removal.
    patch.ResolveModulation(f[3]);
    patch.ResolveModulation(f[2]);
    // Links slot 2 to a parameter of the box about to go. The link must be dropped with the box,
    // or the slot would keep a pointer into deleted memory.
    patch.m_Controls[2].AddControlLink(2, f[1]->m_pMachine->m_pParams[0]);

    // RemoveBox only detaches the box; deleting it is left to the caller. The order matters, since
    // the patch still refers to the box until it has been removed.
    patch.RemoveBox(f[1]);
    delete f[1];

    EXPECT_EQ(patch.GetBoxCount(kCatFilter), 3);
    // The box objects stay the same and only their names move down: f[2] turns from Filter3 into
    // Filter2, f[3] from Filter4 into Filter3, and Filter4 is free again.
    EXPECT_EQ(patch.FindBox("Filter2"), f[2]);
    EXPECT_EQ(patch.FindBox("Filter3"), f[3]);
    EXPECT_EQ(patch.FindBox("Filter4"), nullptr);
    EXPECT_STREQ(f[2]->m_szName, "Filter2");
    EXPECT_EQ(f[2]->m_iInputCount, 0);   // its input was the removed box
    EXPECT_EQ(p4->m_iSourceCount, 0);   // so was the source of Filter4's parameter
    EXPECT_STREQ(p3->m_szSources[0], "Modulator1");   // other sources stay
    EXPECT_EQ(p3->m_pSources[0], lfo);
    EXPECT_STREQ(patch.GetOutputBox()->m_szInputNames[0], "Filter2");   // the renamed box
    EXPECT_EQ(patch.m_Controls[2].m_iTargetCount, 0);
}

// Clearing a patch empties every slot's whole target table, entries past the count included
// (a slot's count may have been lowered without its entries being cleared).
TEST(PatchGraph, ClearPatchEmptiesEveryTargetEntryOfEverySlot)
{
    CInstrument patch;
    CParam stray;
    // Samples the first, a middle and the last slot, and in each the first two, a middle and the
    // last entry, so that a loop stopping early at either level is noticed. Slot 5 gets a count of
    // 0 although its entries are filled.
    for (int s : {0, 5, kAutomationSlots - 1}) {
        for (int t : {0, 1, kMaxControlTargets / 2, kMaxControlTargets - 1}) patch.m_Controls[s].m_pTargets[t] = &stray;
        patch.m_Controls[s].m_iTargetCount = s == 5 ? 0 : 2;
    }
    patch.ClearPatch();
    // Checks all slots and entries, not only those filled above. The assertion on the entries
    // stops at the first one left over instead of reporting each.
    for (int s = 0; s < kAutomationSlots; s++) {
        EXPECT_EQ(patch.m_Controls[s].m_iTargetCount, 0) << s;
        for (int t = 0; t < kMaxControlTargets; t++)
            ASSERT_EQ(patch.m_Controls[s].m_pTargets[t], nullptr) << s << " " << t;
    }
}

TEST(PatchGraph, OutputBoxesAndModulationTargetsAreFoundByName)
{
    CInstrument patch;
    patch.CreateDefaultPatch(1);
    // Filter1 already feeds Amplifier1 in this default patch; the extra wire gives it a second
    // receiver, with an amount that can be told from the first.
    patch.ConnectByName("Effect1", "Filter1", 0.25f);
    // Sized for the extreme case in which every input of every named box comes from the same
    // source, as neither call is told the size of the array.
    CBox* out[kNameTableEntries * kMaxBoxInputs];
    float amounts[kNameTableEntries * kMaxBoxInputs];
    int n = 0;
    patch.GetOutputBoxes("Filter1", out, &n);
    patch.GetOutputAmounts("Filter1", amounts);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(out[0], patch.FindBox("Amplifier1"));
    EXPECT_EQ(out[1], patch.FindBox("Effect1"));
    // The amounts come in the same order as the boxes, so index 1 is the wire into Effect1.
    EXPECT_FLOAT_EQ(amounts[1], 0.25f);

    CParam* cutoff = patch.FindBox("Filter1")->m_pMachine->m_pParams[0];
    cutoff->ToggleModSource("Modulator1");
    patch.ResolveModulation(patch.FindBox("Filter1"));
    CBox* boxes[8];
    CParam* params[8];
    float depth[8];
    // Fills three parallel arrays: entry i of each describes the same target. The last argument is
    // their size, and n, reused from above, receives the number found.
    patch.GetModulationTargets("Modulator1", boxes, params, depth, &n, 8);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(params[0], cutoff);
    EXPECT_EQ(boxes[0], patch.FindBox("Filter1"));
}

// Setting and clearing a name points its table entry at a box or at none; a name the table
// does not hold changes nothing and is reported with the operation's own text.
TEST(PatchGraph, NameTableSetsClearsAndReportsUnknownNames)
{
    CInstrument patch;
    patch.CreateDefaultPatch(1);
    CBox* filter = patch.FindBox("Filter1");
    ASSERT_NE(filter, nullptr);
    // Clearing empties the entry but keeps the name in the table, which is why SetName can fill it
    // again. The box itself is not destroyed, so the pointer taken earlier stays good.
    ASSERT_TRUE(patch.ClearName("Filter1"));
    EXPECT_EQ(patch.FindBox("Filter1"), nullptr);
    ASSERT_TRUE(patch.SetName("Filter1", filter));
    EXPECT_EQ(patch.FindBox("Filter1"), filter);

    // Created only now, so the list holds just the messages of the two failing calls.
    MsgRecorder msgs;
    EXPECT_FALSE(patch.SetName("Filter99", filter));
    EXPECT_FALSE(patch.ClearName("Nowhere"));
    ASSERT_EQ(MsgRecorder::Texts().size(), 2u);
    EXPECT_EQ(MsgRecorder::Texts()[0], "Nametable set failed: Filter99");
    EXPECT_EQ(MsgRecorder::Texts()[1], "Nametable clear failed: Nowhere");
    // The failed SetName was given this same box, and its proper entry must not have been touched.
    EXPECT_EQ(patch.FindBox("Filter1"), filter);
}

// The block's controller and pitch-bend messages drive the automation slots.
struct EventCase {
    const char* what;
    uint8_t status, data1, data2;
    int slot;   // the slot to look at
    float expected;   // its own value after the block (-1: unchanged from 0.5)
};

TEST(PatchRender, ControllerAndPitchBendMessagesDriveTheirSlots)
{
    const EventCase cases[] = {
        {"controller 7 at 127", 0xB0, 7, 127, 3, 0.9921875f},
        {"controller 7 on channel 2", 0xB1, 7, 64, 3, 0.5f},
        {"pitch bend centre", 0xE0, 0, 64, 5, 0.5f},
        {"controller 123 on the first channel is skipped", 0xB0, 123, 100, 9, -1.0f},
        {"controller 123 on another channel is handled", 0xB1, 123, 32, 9, 0.25f},
        {"an unmapped controller changes nothing", 0xB0, 20, 100, 3, -1.0f},
    };
    for (const EventCase& ec : cases) {
        SCOPED_TRACE(ec.what);
        CInstrument patch;
        // Without an Output box GetData returns null, and the check on its result below would
        // fail.
        patch.AddBox("Output");
        // The first argument is the slot, the second the controller: slot 3 listens to controller
        // 7, slot 5 to pitch bend and slot 9 to controller 123.
        patch.SetMidiControl(3, 7, false);
        patch.SetMidiControl(5, kPitchBendControl, false);
        patch.SetMidiControl(9, 123, false);
        for (int s : {3, 5, 9}) patch.m_Controls[s].m_pParam->SetValue(0.5f);
        MidiEvent& e = patch.m_pEvents->m_Events[0];
        // The first data byte, the second and the status are placed by position among the fields
        // of MidiEvent. The second is signed there; the values used are at most 127, so the cast
        // keeps them.
        e = MidiEvent{ec.data1, (int8_t)ec.data2, kMidiKindHostOther, 0, ec.status, 0};
        patch.m_pEvents->m_iCount = 1;
        ASSERT_NE(patch.GetData(64), nullptr);
        // The marker -1 cannot be a real expectation, as the slot values used here lie between 0
        // and 1; it stands for the starting value set above.
        float want = ec.expected < 0.0f ? 0.5f : ec.expected;
        EXPECT_FLOAT_EQ(patch.m_Controls[ec.slot].m_pParam->m_fValue, want);
    }
}

TEST(PatchRender, MidiLearnTakesTheNextControllerFromItsFormerSlot)
{
    CInstrument patch;
    patch.SetMidiControl(2, 10, false);
    // Slot 5 now waits for a controller, while controller 10 still belongs to slot 2.
    patch.m_MidiMap.Learn(5);
    patch.m_pEvents->m_Events[0] = MidiEvent{10, 127, kMidiKindHostOther, 0, 0xB0, 0};
    patch.m_pEvents->m_iCount = 1;
    EXPECT_EQ(patch.GetData(32), nullptr);   // no Output box: nothing renders, the events apply
    // The map is indexed by controller and holds the slot, so a controller can drive one slot
    // only, and learning it for slot 5 takes it away from slot 2.
    EXPECT_EQ(patch.m_MidiMap.m_iMap[10], 5);
    // Learning ends after one controller; -1 means that no slot is waiting.
    EXPECT_EQ(patch.m_MidiMap.m_iLearnSlot, -1);
    // The slot is in the upper 16 bits and the controller in the lower: 5 * 65536 + 10 = 327690.
    EXPECT_EQ(patch.m_MidiMap.m_iLastLearned, (5 << 16) | 10);
    // The message that is learned also applies its value at once: 127 / 128.
    EXPECT_FLOAT_EQ(patch.m_Controls[5].m_pParam->m_fValue, 0.9921875f);
}

TEST(PatchRender, LockedPatchOrOneWithoutOutputRendersNothing)
{
    CInstrument patch;
    EXPECT_EQ(patch.GetData(64), nullptr);
    CBox* g = patch.AddBox("Generator");
    patch.AddBox("Output");
    UseLevel(&patch, g, 0.5f);
    patch.ConnectByName("Output1", "Generator1", 1.0f);
    // The graph is complete by now, so the null result can only come from the lock; the same call
    // gives a buffer once the lock is back at 0.
    patch.m_iLock = 1;
    EXPECT_EQ(patch.GetData(64), nullptr);
    patch.m_iLock = 0;
    CSignalBuffer* out = patch.GetData(64);
    ASSERT_NE(out, nullptr);
    // The default Output level factor is 0.15.
    EXPECT_NEAR(testsupport::Peak(out->m_pLeft, 64), 0.5 * 0.15, 1e-6);
}

// ---------------------------------------------------------------------------------------
// Saving and loading.

TEST(PatchFile, SavedInputThatNamesNoBoxIsDropped)
{
    CInstrumentBox box;
    CInstrument* patch = box.GetInstrument();
    for (int i = 0; i < 3; i++) patch->AddBox("Generator");
    patch->AddBox("Filter");
    patch->AddBox("Output");
    for (const char* g : {"Generator1", "Generator2", "Generator3"}) patch->ConnectByName("Filter1", g, 1.0f);
    // The middle input is stored under a name the loaded patch does not have.
    std::snprintf(patch->FindBox("Generator2")->m_szName, kBoxNameSize, "Generator9");
    std::vector<unsigned char> image = ImageOf(&box);
    // The real name is put back once the image is taken, so the source patch is whole again for
    // the rest of the test.
    std::snprintf(patch->FindBox("Generator2")->m_szName, kBoxNameSize, "Generator2");

    std::unique_ptr<CInstrumentBox> loaded(ReadImage(image));
    ASSERT_TRUE(loaded);
    CBox* filter = loaded->GetInstrument()->FindBox("Filter1");
    ASSERT_EQ(filter->m_iInputCount, 2);
    EXPECT_STREQ(filter->m_szInputNames[0], "Generator1");
    // The remaining inputs close up: Generator3 moves from index 2 to index 1, leaving no gap.
    EXPECT_STREQ(filter->m_szInputNames[1], "Generator3");
    // The machine keeps an input count of its own, which has to agree with the box's.
    EXPECT_EQ(filter->m_pMachine->m_iInputCount, 2);
}

// A patch whose file names a module type this build does not have (a later version's, or a
// damaged name) still loads: that module's data is stepped over, its box falls back to the
// first candidate, disabled, and every other box, module setting and wire arrives; saved
// again, the patch loads the same way.
TEST(PatchFile, UnknownModuleTypeIsSteppedOverAndItsBoxDisabled)
{
    CInstrumentBox box;
    CInstrument* patch = box.GetInstrument();
    patch->AddBox("Generator");
    patch->AddBox("Filter");
    patch->AddBox("Output");
    patch->ConnectByName("Filter1", "Generator1", 0.5f);
    CBox* filter = patch->FindBox("Filter1");
    // The module about to become unknown is the selected one, so that the load has to choose
    // another.
    filter->SelectMachine(filter->FindMachine("Zolzer"));
    filter->m_pMachine->m_pOut->SetValue(0.3f);
    // Each module gets a level of its own, so a value read from the wrong place would show.
    filter->m_pCandidates[1]->m_pOut->SetValue(0.6f);   // SVF2, after the unknown one's data
    patch->FindBox("Generator1")->m_pMachine->m_pOut->SetValue(0.4f);
    std::vector<unsigned char> image = ImageOf(&box);
    // The type name renamed in place (same length: every chunk size stays right).
    const std::string known = "Zolzer", unknown = "Zyzzyx";
    auto at = std::search(image.begin(), image.end(), known.begin(), known.end());
    ASSERT_NE(at, image.end());
    std::copy(unknown.begin(), unknown.end(), at);
    // The name must have occurred just once; a second copy would let the loader still find the
    // known type.
    ASSERT_EQ(std::search(image.begin(), image.end(), known.begin(), known.end()), image.end());

    // The first round loads the altered image, the second what the first loaded patch writes when
    // saved.
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round ? "saved again" : "as found");
        std::unique_ptr<CInstrumentBox> loaded(ReadImage(image));
        ASSERT_TRUE(loaded);
        CInstrument* p = loaded->GetInstrument();
        CBox* f = p->FindBox("Filter1");
        CBox* g = p->FindBox("Generator1");
        ASSERT_TRUE(f && g && p->FindBox("Output1"));
        EXPECT_EQ(f->m_iSelected, 0);
        EXPECT_EQ(f->m_bEnabled, 0);
        EXPECT_EQ(f->m_pMachine->m_bEnabled, 0);
        // This value lies behind the skipped data, so it arrives only if the loader stepped over
        // exactly the right number of bytes.
        EXPECT_FLOAT_EQ(f->m_pCandidates[1]->m_pOut->m_fValue, 0.6f);
        // The box still has its own Zolzer candidate, but the 0.3 saved under the unknown name
        // must not reach it.
        EXPECT_FLOAT_EQ(f->m_pCandidates[f->FindMachine("Zolzer")]->m_pOut->m_fValue, 1.0f);   // defaults
        ASSERT_EQ(f->m_iInputCount, 1);
        EXPECT_STREQ(f->m_szInputNames[0], "Generator1");
        EXPECT_FLOAT_EQ(f->m_fInputAmounts[0], 0.5f);
        EXPECT_FLOAT_EQ(g->m_pMachine->m_pOut->m_fValue, 0.4f);
        EXPECT_EQ(g->m_bEnabled, 1);
        image = ImageOf(loaded.get());
    }
}

// A patch image written field by field: name, version, box counts, the Output box, slots.
std::vector<unsigned char> HandMadePatch(int version, int slotCount, int slotsWritten, const int* boxCounts = nullptr)
{
    CStorage s;
    s.BeginChunk();
    s.WriteString("<patch>");
    // The write calls take addresses, so even constants need a variable.
    int v = 2;
    s.WriteInt(&v);
    s.WriteString("Old");
    s.WriteString("");
    unsigned one = 1;
    s.WriteUInt(&one);
    unsigned char zero = 0;
    s.WriteByte(&zero);
    s.BeginChunk();
    s.WriteString("Old");
    s.WriteInt(&version);
    for (int k = 0; k < kBoxCategories; k++) {
        int n = boxCounts ? boxCounts[k] : 0;
        s.WriteInt(&n);
    }
    COutputBox out;
    s.WriteObject(&out);
    // Each version adds fields: names from 1, values from 2, the slot count from 3, ranges from 5.
    // Below 3 the count argument is not written at all.
    if (version >= 3) s.WriteInt(&slotCount);
    if (version >= 1)
        for (int i = 0; i < slotsWritten; i++) s.WriteString(i == 0 ? "Cutoff" : "");
    if (version >= 2) {
        for (int i = 0; i < slotsWritten; i++) {
            float value = 0.3f, lo = 0.25f, hi = 0.75f;
            s.WriteFloat(&value);
            if (version >= 5) {
                s.WriteFloat(&lo);
                s.WriteFloat(&hi);
            }
        }
    }
    s.EndChunk();
    s.EndChunk();
    return std::vector<unsigned char>(s.m_pBuffer, s.m_pBuffer + s.m_nPos);
}

TEST(PatchFile, OlderVersionsReadTheirSlotData)
{
    {
        SCOPED_TRACE("version 2: 32 names and values, full ranges");
        // The 0 is ignored, as version 2 stores no count; the reader has to expect 32 slots by
        // itself.
        std::unique_ptr<CInstrumentBox> box(ReadImage(HandMadePatch(2, 0, 32)));
        ASSERT_TRUE(box);
        CInstrument* p = box->GetInstrument();
        EXPECT_STREQ(p->m_Controls[0].m_szShortName, "Cutoff");
        EXPECT_TRUE(p->m_Controls[0].m_bCustomName);
        // The first and last stored slot, and one that the image does not contain; all must have
        // the full range.
        for (int i : {0, 31, 100}) {
            EXPECT_EQ(p->m_Controls[i].m_fRangeMin, 0.0f);
            EXPECT_EQ(p->m_Controls[i].m_fRangeMax, 1.0f);
        }
    }
    {
        SCOPED_TRACE("version 5: ranges");
        std::unique_ptr<CInstrumentBox> box(ReadImage(HandMadePatch(5, 128, 128)));
        ASSERT_TRUE(box);
        EXPECT_EQ(box->GetInstrument()->m_Controls[7].m_fRangeMin, 0.25f);
        EXPECT_EQ(box->GetInstrument()->m_Controls[7].m_fRangeMax, 0.75f);
    }
    {
        SCOPED_TRACE("slots beyond 128 are read and dropped");
        std::unique_ptr<CInstrumentBox> box(ReadImage(HandMadePatch(5, 130, 130)));
        ASSERT_TRUE(box);
        EXPECT_STREQ(box->GetInstrument()->m_Controls[0].m_szShortName, "Cutoff");
        // Slot 127 gets its range only if the two surplus names were read too; otherwise the
        // values would be taken from the wrong position.
        EXPECT_EQ(box->GetInstrument()->m_Controls[127].m_fRangeMax, 0.75f);
    }
    {
        SCOPED_TRACE("a slot count beyond the data ends with the data: the patch is damaged");
        MsgRecorder msgs;
        // The claimed count is the largest int, far beyond the 130 slots written, so the reader
        // must stop at the end of the data instead of trusting the count.
        EXPECT_EQ(ReadImage(HandMadePatch(5, 0x7fffffff, 130)), nullptr);
    }
}

TEST(PatchFile, DamagedStructureLoadsNothing)
{
    // One more than the 16 boxes a category can hold.
    const int seventeen[kBoxCategories] = {0, 17, 0, 0, 0, 0};
    const int negative[kBoxCategories] = {-1, 0, 0, 0, 0, 0};
    // The count stands in the last of the six categories given, so the ones before it are read as
    // valid first.
    const int huge[kBoxCategories] = {0, 0, 0, 0, 0, 0x7fffffff};
    // An intact image, from which the truncated cases are cut.
    std::vector<unsigned char> good = HandMadePatch(5, 128, 128);
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {"17 boxes in a category", HandMadePatch(5, 128, 128, seventeen)},
        {"a negative box count", HandMadePatch(5, 128, 128, negative)},
        {"a huge box count", HandMadePatch(5, 128, 128, huge)},
        {"cut in half", std::vector<unsigned char>(good.begin(), good.begin() + good.size() / 2)},
        {"only the header", std::vector<unsigned char>(good.begin(), good.begin() + 12)},
        {"nothing", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new recorder for each case clears the list, so the message of one case cannot satisfy
        // the check of the next.
        MsgRecorder msgs;
        EXPECT_EQ(ReadImage(c.bytes), nullptr);
        EXPECT_TRUE(msgs.Saw("Error: damaged patch"));
    }
}

}   // namespace
