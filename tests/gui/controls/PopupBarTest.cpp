// The connection-amount fader and the level meter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "Box.h"
#include "ControlRig.h"
#include "Instrument.h"
#include "Machine.h"
#include "MsgBox.h"
#include "Param.h"
#include "PatchBoxes.h"
#include "PatchEdit.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "Tables.h"
#include "gui/PopupControls.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"

using namespace controltest;

namespace {

// A patch whose Output mixes two oscillators and whose first oscillator's "Freq" has two LFOs
// as sources: the audio input 1 of the Output box and the modulation source 1 of "Freq" are the
// connections the popup edits, each at `start`.
struct AmountPatch {
    CInstrumentBox holder;
    CInstrument* patch = holder.GetInstrument();
    CBox* out = nullptr;
    CParam* freq = nullptr;

    explicit AmountPatch(float start)
    {
        EXPECT_TRUE(g_LookupTables.IsBuilt() || g_LookupTables.Build());
        CPatchEdit edit(patch);
        edit.AddBox("Generator", "Osc 1", nullptr);
        edit.AddBox("Generator", "Osc 1", nullptr);
        edit.AddBox("Modulator", "LFO", nullptr);
        edit.AddBox("Modulator", "LFO", nullptr);
        edit.AddBox("Output", nullptr, nullptr);
        edit.Connect("Output1", "Generator1", start, nullptr);
        edit.Connect("Output1", "Generator2", start, nullptr);
        out = patch->GetOutputBox();
        CBox* gen = patch->FindBox("Generator1");
        CMachine* osc = gen ? gen->m_pMachine : nullptr;
        for (int i = 0; osc && i < osc->m_iParamCount; i++)
            if (std::strcmp(osc->m_pParams[i]->m_pszName, "Freq") == 0) freq = osc->m_pParams[i];
        EXPECT_TRUE(out && out->m_pMachine && freq);
        if (!freq) return;
        edit.ToggleModSource(freq, gen, "Modulator1", nullptr);
        edit.ToggleModSource(freq, gen, "Modulator2", nullptr);
        freq->m_fAmounts[0] = freq->m_fAmounts[1] = start;
        EXPECT_EQ(out->m_iInputCount, 2);
        EXPECT_EQ(freq->m_iSourceCount, 2);
    }
    // The patch as it is saved.
    std::vector<uint8_t> Saved()
    {
        CStorage image;
        image.WriteObject(&holder);
        return std::vector<uint8_t>(image.m_pBuffer, image.m_pBuffer + image.m_nPos);
    }
    // Both channels of 16 blocks.
    std::vector<float> Render()
    {
        std::vector<float> sound;
        KAudioThreadScope audioThread;
        for (int b = 0; b < 16; b++) {
            CSignalBuffer* o = patch->GetData(256);
            if (!o) continue;
            for (float* ch : {o->m_pLeft, o->m_pRight})
                if (ch) sound.insert(sound.end(), ch, ch + 256);
        }
        return sound;
    }
};

}   // namespace

// The fader shows its value; only a drag edits the connection, the same as the amount written
// into the patch directly (the box, its module's mix or the parameter's source amount).
TEST(PopupVolume, OnlyTheDragSetsTheAmountAndPaintingChangesNothing)
{
    Rig rig;
    ScopedMetrics metrics;
    SkinMetrics::CellSize = 20;   // 50 pixels high
    struct Case {
        int bipolar;
        float start;
        int dy;   // pixels down
        float want;
    } cases[] = {
        {0, 0.5f, -50, 1.0f}, {0, 0.5f, 25, 0.25f}, {0, 0.5f, 500, 0.0f},  {0, 0.2f, -20, 0.4f},
        {1, 0.0f, 50, -1.0f}, {1, 0.0f, -25, 0.5f}, {1, 0.5f, -500, 1.0f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.bipolar << " " << k.dy);
        AmountPatch edited(k.start);
        ASSERT_TRUE(edited.out && edited.freq);
        CBox* box = edited.out;
        CParam* target = edited.freq;
        auto amount = [&] { return k.bipolar ? target->m_fAmounts[1] : box->m_fInputAmounts[1]; };
        // The click at (200, 300) of the patch window; its screen point.
        CPoint screen = {200, 300};
        rig.window->ClientToScreen(&screen);
        CPopupVolumeControl fader(200, 300, rig.window, k.start, 1, box, target, k.bipolar, screen);
        fader.m_pOwner = rig.panel;
        fader.m_uCommandId = 5000;
        fader.Start();
        EXPECT_EQ(fader.m_rcClient.bottom, 50);
        EXPECT_EQ(fader.m_rcWindow.left, 188);
        EXPECT_EQ(rig.root.m_pCaptured, &fader);

        // Painted with another value than the connection's, the patch stays as it was.
        const std::vector<uint8_t> saved = edited.Saved();
        const uint32_t edits = edited.patch->EditCount();
        fader.m_fValue = k.want;
        CPixelBlock block;
        PaintAlone(&fader, block);
        EXPECT_FLOAT_EQ(amount(), k.start) << "painting changed the amount";
        EXPECT_FLOAT_EQ(box->m_pMachine->m_fAmounts[1], k.start);
        EXPECT_TRUE(edited.Saved() == saved) << "painting changed the saved patch";
        EXPECT_EQ(edited.patch->EditCount(), edits);
        fader.m_fValue = k.start;

        // The press lies at y 50 of the fader; a move k.dy pixels lower sets the amount.
        fader.OnMouseMove(kMouseButtonHeld, CPoint{12, 50 + k.dy});
        EXPECT_FLOAT_EQ(fader.m_fValue, k.want);
        EXPECT_FLOAT_EQ(amount(), k.want);
        if (!k.bipolar) {
            EXPECT_FLOAT_EQ(box->m_pMachine->m_fAmounts[1], k.want);
        }
        EXPECT_FLOAT_EQ(k.bipolar ? box->m_fInputAmounts[1] : target->m_fAmounts[1], k.start) << "the other kind";
        PaintAlone(&fader, block);
        EXPECT_FLOAT_EQ(amount(), k.want);

        // It sounds as the amount set in the patch itself does.
        AmountPatch direct(k.start);
        ASSERT_TRUE(direct.out && direct.freq);
        if (k.bipolar) {
            direct.freq->m_fAmounts[1] = k.want;
        } else {
            direct.out->m_fInputAmounts[1] = k.want;
            direct.out->m_pMachine->m_fAmounts[1] = k.want;
            direct.out->m_pMachine->PrepareMix();
        }
        const std::vector<float> heard = edited.Render(), wanted = direct.Render();
        ASSERT_EQ(heard.size(), size_t(16 * 2 * 256));
        EXPECT_TRUE(heard == wanted) << "the edited connection sounds otherwise";

        rig.panel->commands.clear();
        fader.OnLButtonUp(0, CPoint{12, 50 + k.dy});
        EXPECT_TRUE(fader.m_bDone);
        EXPECT_FALSE(fader.m_bVisible);
        EXPECT_EQ(rig.root.m_pCaptured, nullptr);
        EXPECT_EQ(rig.panel->commands.size(), 1u);
        fader.OnMouseLeave(0);   // after the release: nothing more
        EXPECT_EQ(rig.panel->commands.size(), 1u);
    }
}

TEST(PopupVolume, PaintsTheBarFromTheBottom)
{
    Rig rig;
    ScopedMetrics metrics;
    SkinMetrics::CellSize = 20;
    const uint32_t savedColor = g_pResource->m_WireThemes[0].color;
    g_pResource->m_WireThemes[0].color = 0x406080;
    CBox box;
    box.m_iInputCount = 1;
    CPopupVolumeControl fader(100, 100, rig.window, 0.5f, 0, &box, nullptr, 0, CPoint{0, 0});
    fader.Start();
    CPixelBlock block;
    PaintAlone(&fader, block);
    const uint32_t lowPart = Pixel(block, 1, 45), highPart = Pixel(block, 1, 5);
    EXPECT_NE(lowPart, highPart);   // bright bar below, dark field above
    EXPECT_EQ(Pixel(block, 0, 10), 0u);   // black outline
    EXPECT_EQ(Pixel(block, 1, 30), lowPart);
    EXPECT_EQ(Pixel(block, 1, 20), highPart);
    EXPECT_EQ(highPart & 0xFFFFFF, ScaleColor(0x406080, 0.8f));
    EXPECT_EQ(lowPart & 0xFFFFFF, ScaleColor(0x406080, 1.8f));
    g_pResource->m_WireThemes[0].color = savedColor;
}

TEST(Bar, SmoothsAndStaysWithinTheStrip)
{
    Rig rig;
    Strip strip(4, 20, 10);
    CBarControl bar(0, 0, &strip.pic, 0, rig.panel);
    const float want[] = {0.5f, 0.75f, 0.875f, 0.9375f};
    const int frames[] = {5, 7, 8, 9};
    for (int i = 0; i < 4; i++) {
        bar.SetValueNotify(1.0f);
        EXPECT_FLOAT_EQ(bar.m_fSmoothed, want[i]);
        EXPECT_EQ(bar.ShownFrame(), frames[i]);
    }
    for (int i = 0; i < 50; i++) bar.SetValueNotify(1.0f);
    EXPECT_EQ(bar.ShownFrame(), 9);
    CPixelBlock block;
    PaintAlone(&bar, block);
    EXPECT_EQ(Pixel(block, 1, 1), StripColor(9));
    EXPECT_TRUE(rig.panel->commands.empty());   // a meter only shows
    // Decibels as the control panel feeds them, and values that are no numbers.
    bar.m_fMin = -30;
    bar.m_fMax = 0;
    bar.m_fValuePerFrame = 3;
    for (float v : {-1000.0f, std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity()}) {
        for (int i = 0; i < 60; i++) bar.SetValueNotify(v);
        EXPECT_EQ(bar.ShownFrame(), 0) << v;
        EXPECT_TRUE(std::isfinite(bar.m_fSmoothed));
    }
    bar.SetValueNotify(std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isfinite(bar.m_fSmoothed));
}
