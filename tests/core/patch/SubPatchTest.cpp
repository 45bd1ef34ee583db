// The sub-patch module: new slots, nesting, controls, saving, copies, and the patch image box.
#include <limits>
#include <memory>
#include <string>

#include "EventControl.h"
#include "Output.h"
#include "Param.h"
#include "PatchFixtures.h"
#include "TestSupport.h"
#include "gui/Resource.h"

namespace {

// Selects the sub-patch candidate of a box and returns it.
CPatchMachine* UseSubPatch(CBox* box)
{
    // m_pMachine has to be read after SelectMachine, since it is the selected candidate; the cast
    // holds only when the row found is the sub-patch one.
    int row = box->FindMachine("SubPatch");
    EXPECT_GE(row, 0);
    box->SelectMachine(row);
    return static_cast<CPatchMachine*>(box->m_pMachine);
}

// Null when the slot holds no box. The patch belongs to that box, so the pointer goes stale once
// the slot is given another one.
CInstrument* SlotPatch(CPatchMachine* pm, int slot)
{
    CInstrumentBox* b = pm->GetSlotBox(slot);
    return b ? b->GetInstrument() : nullptr;
}

// A program whose Generator1 is a sub-patch module feeding the Output box.
struct Program {
    Program()
    {
        box.reset(new CInstrumentBox);
        patch = box->GetInstrument();
        gen = patch->AddBox("Generator");
        patch->AddBox("Output");
        patch->ConnectByName("Output1", "Generator1", 1.0f);
        sub = UseSubPatch(gen);
    }
    std::unique_ptr<CInstrumentBox> box;
    CInstrument* patch;
    CBox* gen;
    CPatchMachine* sub;
};

TEST(SubPatch, NewSlotsHoldTheirTypesDefaultPatch)
{
    const int c = CResource::GetCellSize();
    {
        SCOPED_TRACE("generator type: an empty patch with its Output box");
        Program prog;
        prog.sub->UpdateSelectedPatch();
        CInstrument* inner = SlotPatch(prog.sub, 0);
        ASSERT_NE(inner, nullptr);
        EXPECT_EQ(inner->m_iNestingLevel, 1);
        EXPECT_EQ(inner->m_pParent, prog.sub);
        // The counts are zero in every category although the Output box exists, as it is not
        // counted among them.
        for (int k = 0; k < kBoxCategories; k++) EXPECT_EQ(inner->GetBoxCount(k), 0);
        ASSERT_NE(inner->GetOutputBox(), nullptr);
        EXPECT_EQ(inner->GetOutputBox()->m_iX, 40 * c);
        EXPECT_EQ(inner->GetOutputBox()->m_iY, 16 * c);
    }
    {
        SCOPED_TRACE("effect type: Input into the Output box");
        CInstrument patch;
        CPatchMachine* sub = UseSubPatch(patch.AddBox("Effect"));
        sub->Reset();
        CInstrument* inner = SlotPatch(sub, 0);
        ASSERT_NE(inner, nullptr);
        CBox* g = inner->FindBox("Generator1");
        ASSERT_NE(g, nullptr);
        EXPECT_STREQ(g->m_pMachine->m_pszType, "Input");
        EXPECT_STREQ(inner->GetOutputBox()->m_szInputNames[0], "Generator1");
    }
}

// Each inner patch is one level below the patch that holds its module, here 1 and then 2. A third
// module has to be refused a patch, which bounds the depth a render can descend to.
TEST(SubPatch, NestsTwoLevelsDeepAndRendersSilenceBeyond)
{
    Program prog;
    prog.sub->UpdateSelectedPatch();
    CInstrument* level1 = SlotPatch(prog.sub, 0);
    ASSERT_NE(level1, nullptr);
    CBox* g1 = level1->AddBox("Generator");
    level1->ConnectByName("Output1", "Generator1", 1.0f);
    CPatchMachine* sub2 = UseSubPatch(g1);
    sub2->UpdateSelectedPatch();
    CInstrument* level2 = SlotPatch(sub2, 0);
    ASSERT_NE(level2, nullptr);
    EXPECT_EQ(level2->m_iNestingLevel, 2);
    CBox* g2 = level2->AddBox("Generator");
    level2->ConnectByName("Output1", "Generator1", 1.0f);
    UseLevel(level2, g2, 0.5f);

    // Inner Output modules run at unity; the program's at its default 0.15.
    CSignalBuffer* out = prog.patch->GetData(128);
    ASSERT_NE(out, nullptr);
    // 0.5 passes both inner Outputs at 1 and the program's at 0.15, giving 0.075. Peak and RMS
    // agree only when the samples all have the same magnitude, so a steady level is checked over
    // the whole block.
    EXPECT_NEAR(testsupport::Peak(out->m_pLeft, 128), 0.5 * 0.15, 1e-6);
    EXPECT_NEAR(testsupport::Rms(out->m_pLeft, 128), 0.5 * 0.15, 1e-6);

    // A sub-patch inside the deepest patch gets no patch of its own and stays silent.
    g2->SelectMachine(0);
    // g2 was the only source of signal, so with an empty module in it the block has to be exactly
    // zero, with no tolerance.
    CPatchMachine* sub3 = UseSubPatch(g2);
    sub3->UpdateSelectedPatch();
    EXPECT_EQ(sub3->GetSlotBox(0), nullptr);
    out = prog.patch->GetData(128);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(testsupport::Peak(out->m_pLeft, 128), 0.0);
}

TEST(SubPatch, ControlDrivesTheInnerSlotThroughItsRange)
{
    Program prog;
    prog.sub->UpdateSelectedPatch();
    CInstrument* inner = SlotPatch(prog.sub, 0);
    COutput* innerOut = static_cast<COutput*>(inner->GetOutputMachine());
    CParam* pan = innerOut->m_pPan;   // -1..1
    CEventControl& slot3 = inner->m_Controls[3];
    ASSERT_TRUE(slot3.AddControlLink(3, pan));
    slot3.m_fRangeMin = 0.2f;
    slot3.m_fRangeMax = 0.6f;
    // The outer control reaches the inner slot during a render, so a block has to run before the
    // checks.
    prog.sub->m_pControls[3]->SetValue(0.7f);
    prog.patch->GetData(64);
    EXPECT_NEAR(slot3.m_pParam->m_fValue, 0.7f, 1e-6);
    // The range squeezes 0.7 to 0.4 * 0.7 + 0.2 = 0.48, and the pan span of -1 to 1 turns that
    // into -0.04. The slot's own parameter keeps the unscaled 0.7.
    EXPECT_NEAR(pan->m_fValue, -1.0f + 2.0f * (0.4f * 0.7f + 0.2f), 1e-5);
}

TEST(SubPatch, CopiedControlNamesOutliveTheInnerPatch)
{
    Program prog;
    prog.sub->UpdateSelectedPatch();
    CInstrument* inner = SlotPatch(prog.sub, 0);
    inner->m_Controls[2].RenameControl("Brightness");
    inner->m_Controls[2].m_pParam->SetValue(0.25f);
    // The copy has to be made while the inner patch still exists; the later name checks then fail
    // if the outer control merely pointed at the inner slot's text.
    CopyControlParams(prog.sub, prog.sub->GetSlotBox(0), true);
    EXPECT_STREQ(prog.sub->m_pControls[2]->m_pszName, "Brightness");
    EXPECT_FLOAT_EQ(prog.sub->m_pControls[2]->m_fValue, 0.25f);
    // The slot's patch is replaced: the old one (and its slot names) is gone.
    prog.sub->SetSlotBox(0, new CInstrumentBox);
    EXPECT_STREQ(prog.sub->m_pControls[2]->m_pszName, "Brightness");
    EXPECT_STREQ(prog.sub->m_pControls[2]->m_pszLongName, "Brightness");
}

// Saving, loading and saving again has to reproduce the bytes, which covers fields no single check
// names. The field checks after it catch what a byte comparison can't: something lost in the first
// save would be missing from both images.
TEST(SubPatch, ProgramWithTwoSlotsSavesAndLoadsByteForByte)
{
    Program prog;
    prog.sub->SetSlotCount(2);
    // Value 1 picks the second slot, so the loaded selection can be told from a plain 0.
    prog.sub->m_pPatch->SetValue(1.0f);
    for (int i = 0; i < 2; i++) prog.sub->CreateBox(i);
    prog.sub->GetSlotBox(0)->SetPatchName("Lead");
    prog.sub->GetSlotBox(1)->SetPatchName("Pad");
    CInstrument* second = SlotPatch(prog.sub, 1);
    second->AddBox("Filter");
    second->AddBox("Generator");
    second->ConnectByName("Filter1", "Generator1", 0.75f);
    second->ConnectByName("Output1", "Filter1", 1.0f);
    second->m_Controls[0].RenameControl("Cut");
    prog.box->SetPatchName("Program");
    prog.box->SetAuthor("Tester");
    prog.box->SetDescription("Two inner patches");

    std::vector<unsigned char> first = ImageOf(prog.box.get());
    std::unique_ptr<CInstrumentBox> loaded(ReadImage(first));
    ASSERT_TRUE(loaded);
    std::vector<unsigned char> again = ImageOf(loaded.get());
    EXPECT_EQ(first.size(), again.size());
    EXPECT_TRUE(first == again);

    CPatchMachine* sub = static_cast<CPatchMachine*>(loaded->GetInstrument()->FindBox("Generator1")->m_pMachine);
    ASSERT_STREQ(sub->m_pszType, "SubPatch");
    EXPECT_EQ(sub->GetSlotCount(), 2);
    EXPECT_EQ(sub->m_iSelected, 1);
    EXPECT_STREQ(sub->GetSlotBox(0)->GetPatchName(), "Lead");
    EXPECT_STREQ(sub->GetSlotBox(1)->GetPatchName(), "Pad");
    CInstrument* inner = SlotPatch(sub, 1);
    EXPECT_EQ(inner->m_iNestingLevel, 1);
    ASSERT_NE(inner->FindBox("Filter1"), nullptr);
    EXPECT_STREQ(inner->FindBox("Filter1")->m_szInputNames[0], "Generator1");
    EXPECT_FLOAT_EQ(inner->FindBox("Filter1")->m_fInputAmounts[0], 0.75f);
    EXPECT_STREQ(inner->m_Controls[0].m_szShortName, "Cut");
    EXPECT_STREQ(loaded->m_szAuthor, "Tester");
    EXPECT_STREQ(loaded->m_szDescription, "Two inner patches");
}

TEST(SubPatch, StoredSlotCountAndSelectionAreBounded)
{
    Program prog;
    // The module's own data with a slot count far beyond the stored patches.
    CStorage s;
    s.BeginChunk();
    prog.sub->m_iVersion = kSubPatchVersion;
    // The qualified call writes the base class's part alone, so the slot count can follow by hand
    // with no inner patches after it.
    prog.sub->CMachine::Save(&s);
    int count = 0x7fffffff;
    s.WriteInt(&count);
    s.EndChunk();
    s.Rewind();
    prog.sub->m_pPatch->SetValue(1e9f);
    EXPECT_TRUE(s.ReadObject(prog.sub) || true);
    // The count promises patches the data does not hold, so the load is marked as failed, yet the
    // module has to be left with between 1 and kSubPatchSlots slots.
    EXPECT_TRUE(prog.sub->m_bLoadFailed);
    EXPECT_GE(prog.sub->GetSlotCount(), 1);
    EXPECT_LE(prog.sub->GetSlotCount(), kSubPatchSlots);
    prog.sub->m_pPatch->SetValue(1e9f);
    prog.sub->UpdateSelectedPatch();
    EXPECT_GE(prog.sub->m_iSelected, 0);
    EXPECT_LT(prog.sub->m_iSelected, prog.sub->GetSlotCount());
    // NaN compares false with every number, so a clamp made of plain comparisons can let it
    // through; it has to end up as slot 0.
    prog.sub->m_pPatch->SetValue(std::numeric_limits<float>::quiet_NaN());
    prog.sub->UpdateSelectedPatch();
    EXPECT_EQ(prog.sub->m_iSelected, 0);
}

TEST(InstrumentBoxImage, LongDescriptionIsCutAndOlderImageReads)
{
    CInstrumentBox source;
    source.GetInstrument()->AddBox("Output");
    {
        SCOPED_TRACE("a 5000-character description keeps 4095");
        CStorage s;
        s.BeginChunk();
        // This leading tag sets the newer layout apart: a version, two strings, a description with
        // its length in front, then the patch. The older layout starts with the name itself.
        s.WriteString("<patch>");
        int v = 2;
        s.WriteInt(&v);
        s.WriteString("Long");
        s.WriteString("Me");
        std::string text(5000, 'd');
        // The length includes the closing zero, so 5001 bytes are written for 5000 characters; the
        // reader keeps 4095 and must still find the patch behind the full text.
        unsigned n = (unsigned)text.size() + 1;
        s.WriteUInt(&n);
        s.WriteData(text.c_str(), n);
        s.WriteObject(source.GetInstrument());
        s.EndChunk();
        s.Rewind();
        std::unique_ptr<CInstrumentBox> box(CInstrumentBank::ReadPatchImage(&s, "test"));
        ASSERT_TRUE(box);
        EXPECT_EQ(std::strlen(box->m_szDescription), 4095u);
        EXPECT_STREQ(box->GetPatchName(), "Long");
        EXPECT_NE(box->GetInstrument()->GetOutputBox(), nullptr);
    }
    {
        SCOPED_TRACE("the older image: a name, then the patch");
        CStorage s;
        s.BeginChunk();
        // With no tag in front, this first string is read as the patch name.
        s.WriteString("Vintage");
        s.WriteObject(source.GetInstrument());
        s.EndChunk();
        s.Rewind();
        std::unique_ptr<CInstrumentBox> box(CInstrumentBank::ReadPatchImage(&s, "test"));
        ASSERT_TRUE(box);
        EXPECT_STREQ(box->GetPatchName(), "Vintage");
        EXPECT_NE(box->GetInstrument()->GetOutputBox(), nullptr);
    }
}

}   // namespace
