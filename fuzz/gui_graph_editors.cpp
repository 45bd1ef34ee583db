// The graphic editors under random data and random mouse play: the bar-graph editor in any of
// its views over equaliser bands, harmonics or the pad's profile, with raw float bars (NaN,
// infinities, huge values), raw scales, zoom and offset, then a run of presses, moves, releases,
// wheel turns and leaves with random flags and points far outside, each followed by a paint.
// Nothing may write outside the surface or the data, and no drag may outlive its release.
// Inputs whose first byte is 0xB0..0xBF drive the bit-pattern, multiband and filter-plot
// editors instead (DriveControlEditors); 0xC0..0xCF the sample editor (DriveSampleEditor).
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Containers.h"
#include "SampleInfo.h"
#include "FFT.h"
#include "HostTiming.h"
#include "gui/Control.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"
#include "gui/editors/BitPatternControl.h"
#include "gui/editors/EqResponse.h"
#include "gui/editors/FilterPlotControl.h"
#include "gui/editors/MultiCompControl.h"
#include "gui/editors/SampleControl.h"
#include "gui/editors/StickControl.h"
#include "modules/effects-dynamics/MultiComp.h"
#include "modules/generators/Additive.h"
#include "panels/filters/EqResponseBank.h"

namespace {

struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t Byte() { return n ? (--n, *p++) : 0; }
    int Int(int lo, int hi) { return lo + int(Word() % uint32_t(hi - lo + 1)); }
    uint32_t Word()
    {
        uint32_t w = 0;
        for (int i = 0; i < 4; i++) w = w << 8 | Byte();
        return w;
    }
    float Float()
    {
        const uint32_t w = Word();
        float f;
        std::memcpy(&f, &w, 4);
        return f;
    }
    // Mostly tame values in 0..1, sometimes raw bit patterns.
    float Value() { return (Byte() & 7) == 0 ? Float() : float(Byte()) / 255.0f; }
};

class Status : public CControl {
public:
    void SetText(const char*) override {}
};

void Check(bool ok)
{
    if (!ok) __builtin_trap();
}


// ---------------------------------------------------------------------------------------
// The bit-pattern, multiband and filter-plot editors: random fields (raw ints and floats in
// the module tables, parameters, meters and band arrays), then presses, moves, releases and
// leaves with random flags and points far outside, each followed by a paint into a surface of
// random size. The bit map and the module's tables stay within their values, and no drag or
// capture outlives a leave.
int DriveControlEditors(Reader& r, KGUI* root, CWindowPanel* panel)
{
    static CMultiComp* comp = nullptr;
    if (!comp) comp = new CMultiComp;
    const int which = r.Int(0, 2);
    const int w = r.Int(1, 800), h = r.Int(1, 300);
    const int x0 = r.Int(-50, 100), y0 = r.Int(-50, 100);
    int pattern[16], words[16], original[16] = {};
    std::atomic<float> levels[3];
    std::atomic<bool> valid[3];
    CBitPatternControl* bits = nullptr;
    CMultiCompControl* bands = nullptr;
    CFilterPlotControl* plot = nullptr;
    CControl* control = nullptr;
    if (which == 0) {
        for (int j = 0; j < 16; j++) pattern[j] = (r.Byte() & 3) == 0 ? int(r.Word()) : r.Int(-2, 17);
        for (int& v : words) v = int(r.Word());
        std::memcpy(original, pattern, sizeof pattern);
        bits = new CBitPatternControl(x0, y0, w, h, 6300, panel);
        bits->SetModuleTables((r.Byte() & 7) ? pattern : nullptr, (r.Byte() & 7) ? words : nullptr);
        bits->SetCellCount(int(r.Word()));
        control = bits;
    } else if (which == 1) {
        bands = new CMultiCompControl(x0, y0, w, h, 6400, panel);
        CMultiComp* m = comp;
        CParam* toggles[3] = {m->m_pBand[0][CMultiComp::kToggle], m->m_pBand[1][CMultiComp::kToggle],
                              m->m_pBand[2][CMultiComp::kToggle]};
        CParam* read[] = {m->m_pFreq1, m->m_pFreq2, m->m_pLow, m->m_pMid, m->m_pHigh, m->m_pBandSelect, m->m_pSolo,
                          toggles[0], toggles[1], toggles[2]};
        for (CParam* p : read) p->m_fValue = (r.Byte() & 3) == 0 ? r.Float() : r.Value() * 3.0f - 1.0f;
        for (int b = 0; b < 3; b++) {
            levels[b] = r.Value();
            valid[b] = r.Byte() & 1;
        }
        if (r.Byte() & 7) bands->SetModule(m, m->m_pFreq1, m->m_pFreq2);
        if (r.Byte() & 7) bands->SetBandParams(m->m_pLow, m->m_pMid, m->m_pHigh, m->m_pBandSelect, m->m_pSolo, toggles);
        if (r.Byte() & 7) bands->SetMeters(levels, valid);
        control = bands;
    } else {
        plot = new CFilterPlotControl(x0, y0, w, h, 9600, panel);
        plot->m_pOwner = nullptr;
        for (int e = 0; e < CFilterPlotControl::kEntries; e++) {
            for (float& v : plot->m_Sections[e].b) v = r.Value() * 4.0f - 2.0f;
            for (float& v : plot->m_Sections[e].a) v = r.Value() * 4.0f - 2.0f;
            plot->m_bEnabled[e] = r.Byte() & 1;
            plot->m_fOrder[e] = r.Value() * 5.0f - 1.0f;
            plot->m_fPosition[e] = r.Value() * 1.4f - 0.2f;
            plot->m_fGain[e] = r.Value() * 3.0f - 1.5f;
            plot->m_fWidth[e] = r.Value() * 3.0f - 1.5f;
            plot->m_iType[e] = r.Int(-2, 12);
            plot->m_iChannel[e] = r.Int(0, 3);
        }
        plot->m_iBandCount = (r.Byte() & 3) == 0 ? int(r.Word()) : r.Int(0, 41);
        plot->m_bSecondCurve = r.Byte() & 1;
        plot->m_fYScale = r.Value() * 10.0f;
        plot->SetSampleRate(r.Value() * 200000.0f);
        plot->m_iSelectedBand = r.Int(-2, 41) < 40 ? r.Int(-1, 39) : -1;
        control = plot;
    }
    g_pResource->m_iAntialias = r.Byte() & 1;
    CPixelBlock surface;
    surface.Create(r.Int(1, 900), r.Int(1, 400));
    static const uint32_t kCodes[] = {kMouseLBDN, kMouseLBUP, kMouseRBDN, kMouseRBUP, kMouseLBDC,
                                      kMouseMMOV, kMouseMMOV, kMouseMMOV, kMouseMMOV};
    const CPoint o = control->RootOffset();
    for (int step = 0; step < 48 && r.n; step++) {
        const int what = r.Int(0, 10);
        const int x = r.Int(-200, 1100), y = r.Int(-200, 600);
        if (what < 9)
            root->OnShellMouse(kCodes[what], r.Byte() & 1, CPoint{o.x + x, root->m_iHeight - (o.y + y)});
        else if (what == 9)
            root->BroadcastMouseLeave();
        else
            control->OnIdle();
        if (bits) {
            bits->Render(surface);
            // Once written, the tables hold only bits and kNoBit, with the words of the module's rule.
            const bool written = std::memcmp(pattern, original, sizeof pattern) != 0;
            for (int j = 0; j < 16; j++) {
                Check(bits->m_iMap[j] >= -1 && bits->m_iMap[j] <= 15);
                if (written) Check(pattern[j] >= -1 && pattern[j] <= 15);
                if (written && bits->m_pWords) Check(words[j] == CBitPatternControl::WordOf(pattern[j], j));
            }
            Check(bits->m_iValueCell < 16 && bits->m_iReorderSource < 16);
        } else if (bands) {
            bands->Render(surface);
            Check(bands->m_iSelectedBand >= -1 && bands->m_iSelectedBand < 3);
        } else if (step % 4 == 3 || r.n == 0) {
            // The curve costs a response per column and band: every fourth event and the last.
            plot->Render(surface);
            plot->RenderHandles(surface);
        }
    }
    root->BroadcastMouseLeave();
    if (bits) Check(bits->m_iReorderSource == -1 && bits->m_iValueCell == -1);
    if (bands) Check(bands->m_iSelectedBand == -1);
    if (plot) Check(!plot->m_bDragging);
    Check(root->m_pCaptured == nullptr);
    delete control;
    Check(root->m_iCaptureCount == 0);
    root->m_pHover = nullptr;
    return 0;
}


// ---------------------------------------------------------------------------------------
// The sample editor: a random sample record (any channel and bit count, a data block shorter
// or longer than its frame count, raw loop points, keys, velocities and a name without an end),
// a random frame count from the panel, random markers, both views, then presses, moves,
// releases, double clicks, wheel turns, leaves, new frame counts and play positions, each
// followed by a paint. Frames, selection and view start stay in range, the control's loop
// writes keep start < end inside the frames, its key writes stay on the keyboard, and no drag
// or capture outlives a leave.
int DriveSampleEditor(Reader& r, KGUI* root, CWindowPanel* panel)
{
    const int w = r.Int(1, 800), h = r.Int(1, 300);
    CSampleControl* c = new CSampleControl(r.Int(-50, 100), r.Int(-50, 100), w, h, 9601, panel);
    CPixelBlock surface;
    surface.Create(r.Int(1, 900), r.Int(1, 400));
    c->m_pSurface = &surface;
    CSampleInfo info;
    info.m_nChannels = r.Int(0, 4);
    info.m_nBits = (r.Byte() & 3) ? (r.Byte() & 1 ? 16u : 32u) : uint32_t(r.Int(0, 40));
    const unsigned values = unsigned(r.Int(0, 4000));
    info.m_pData->Alloc(values * 4);
    for (unsigned i = 0; i < values; i++) reinterpret_cast<float*>(info.m_pData->m_pData)[i] = r.Value() * 2.0f - 1.0f;
    info.m_nFrames = (r.Byte() & 3) ? uint32_t(r.Int(0, 3000)) : r.Word();
    info.m_nLoopStart = (r.Byte() & 3) ? uint32_t(r.Int(0, 3000)) : r.Word();
    info.m_nLoopEnd = (r.Byte() & 3) ? uint32_t(r.Int(0, 3000)) : r.Word();
    info.m_bLoop = r.Byte();
    info.m_nRootKey = r.Byte();
    info.m_nKeyLow = int8_t(r.Byte());
    info.m_nKeyHigh = int8_t(r.Byte());
    info.m_nVelLow = int8_t(r.Byte());
    info.m_nVelHigh = int8_t(r.Byte());
    for (char& ch : info.m_szName) ch = char(r.Byte() | 1);   // no terminator anywhere
    CSampleInfo* const markerSamples[3] = {&info, nullptr, &info};
    int notes[3] = {r.Int(-5, 130), r.Int(-5, 130), r.Int(-5, 130)};
    auto frames = [&r]() -> int64_t { return (r.Byte() & 3) ? r.Int(0, 4000) : int64_t(int32_t(r.Word())) * (int64_t(1) << (r.Byte() & 15)); };
    c->SetSample((r.Byte() & 7) ? &info : nullptr, frames(), r.Int(-1, 5));
    c->SetMarkers(r.Int(-1, 3), notes, markerSamples);
    c->SetView(r.Int(0, 1));
    c->m_fDivisor = (r.Byte() & 7) ? 1.0f : r.Float();
    c->m_bRegion = r.Byte() & 1;
    c->m_iRegion[0] = int(r.Word());
    c->m_iRegion[1] = r.Int(-10, 5000);
    g_pResource->m_iAntialias = r.Byte() & 1;
    const uint32_t loopStart = info.m_nLoopStart, loopEnd = info.m_nLoopEnd;
    const uint8_t rootKey = info.m_nRootKey;
    static const uint32_t kCodes[] = {kMouseLBDN, kMouseLBUP, kMouseRBDN, kMouseRBUP, kMouseMBDN, kMouseMBUP,
                                      kMouseMBDC, kMouseLBDC, kMouseMMOV, kMouseMMOV, kMouseMMOV};
    const CPoint o = c->RootOffset();
    CPixelBlock target;
    target.Create(r.Int(1, 900), r.Int(1, 400));
    for (int step = 0; step < 48 && r.n; step++) {
        const int what = r.Int(0, 15);
        const int x = r.Int(-200, 1100), y = r.Int(-200, 600);
        root->m_iModifiers = r.Byte() & 3;
        if (what < 11) {
            root->OnShellMouse(kCodes[what], r.Byte() & 1, CPoint{o.x + x, root->m_iHeight - (o.y + y)});
        } else if (what == 11) {
            root->m_pHover = c;
            root->DeliverWheel(0, int(int16_t(r.Word())));
        } else if (what == 12) {
            root->BroadcastMouseLeave();
        } else if (what == 13) {
            c->SetFrameCount(frames());
        } else if (what == 14) {
            c->SetPlayPosition(int(r.Word()));
        } else {
            c->SetView(r.Int(0, 1));
            c->SetMarkers(r.Int(-1, 3), notes, markerSamples);
        }
        root->m_iModifiers = 0;
        c->Render();
        c->OnPaintAfterChildren(&target);
        const int64_t F = c->Frames();
        Check(c->m_iViewStart >= 0 && c->m_iViewStart <= c->MaxViewStart());
        Check(c->m_iSelStart >= 0 && c->m_iSelStart <= F && c->m_iSelEnd >= 0 && c->m_iSelEnd <= F);
        Check(c->FrameAt(x) >= 0 && (F == 0 || c->FrameAt(x) < F));
        if (info.m_nLoopStart != loopStart || info.m_nLoopEnd != loopEnd)
            Check(info.m_nLoopStart < info.m_nLoopEnd && int64_t(info.m_nLoopEnd) <= F - 1);
        if (info.m_nRootKey != rootKey) Check(info.m_nRootKey < 120);
    }
    root->BroadcastMouseLeave();
    Check(!c->m_bDragging);
    Check(root->m_pCaptured == nullptr);
    delete c;
    Check(root->m_iCaptureCount == 0);
    root->m_pHover = nullptr;
    return 0;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static KGUI* root = nullptr;
    static CWindowPanel* panel = nullptr;
    static Status* status = nullptr;
    if (!root) {
        root = new KGUI;
        root->Init(900, 400, 256, false, nullptr, "fuzz");
        panel = new CWindowPanel;
        panel->Create("panel", "", 0, CRect{0, 0, 900, 400}, root, 0);
        status = new Status;
        status->Create("status", "", 0, CRect{0, 0, 10, 10}, panel, 0);
    }
    Reader r{data, size};
    // Inputs that start with 0xB0..0xBF drive the bit-pattern, multiband and filter-plot editors.
    if (size && (data[0] & 0xF0) == 0xB0) {
        r.Byte();
        return DriveControlEditors(r, root, panel);
    }
    // Inputs that start with 0xC0..0xCF drive the sample editor.
    if (size && (data[0] & 0xF0) == 0xC0) {
        r.Byte();
        return DriveSampleEditor(r, root, panel);
    }
    const int kind = r.Int(0, 2);   // 0 equaliser, 1 harmonics, 2 harmonics with a profile
    const int w = r.Int(1, 800), h = r.Int(1, 300);
    std::unique_ptr<CStickData> bands(new CStickData);
    std::unique_ptr<CAdditiveData> harmonics(new CAdditiveData);
    float profile[256];
    CStickData* d = kind == 0 ? bands.get() : harmonics.get();
    d->SetCount(kind == 0 ? r.Int(0, 40) : 1024);
    for (int i = 0; i < d->m_iCount; i++) {
        d->m_pValuesA[i] = r.Value();
        d->m_pValuesB[i] = r.Value();
    }
    for (float& v : profile) v = r.Value();
    CStickControl* s = new CStickControl(r.Int(-50, 100), r.Int(-50, 100), w, h, 6010, panel, r.Int(-5, 1100));
    CPixelBlock surface;
    surface.Create(r.Int(1, 900), r.Int(1, 400));
    s->m_pSurface = &surface;
    s->m_pDisplay = status;
    s->m_pData = (r.Byte() & 15) ? d : nullptr;
    s->m_iMode = r.Int(-1, 5);
    s->m_bCentreBaseline = r.Byte() & 1;
    s->m_bMagnitudeCurve = r.Byte() & 1;
    s->m_bZoomable = r.Byte() & 1;
    s->m_iCommitOnRelease = r.Byte() & 1;
    s->m_fYScale = r.Value() * 8.0f;
    s->m_fAmplitudeScale = r.Value() * 2.0f;
    s->m_fTaper = r.Value();
    s->m_fPhaseSpread = r.Value();
    if (kind == 2) s->m_pProfile = profile;
    if (kind != 0) s->m_pTransform = new KFFT<double>(4096);
    if (kind == 0 && (r.Byte() & 1)) s->m_pResponse = NewEqResponseBank(r.Int(-1, 4), (r.Byte() & 1) ? 12.0f : 24.0f);
    g_iSampleRate = r.Int(0, 3) == 0 ? 0 : r.Int(8000, 192000);
    static const uint32_t kCodes[] = {kMouseLBDN, kMouseLBUP, kMouseRBDN, kMouseRBUP, kMouseMBDN,
                                      kMouseMBUP, kMouseMBDC, kMouseMMOV, kMouseMMOV, kMouseMMOV};
    const CPoint o = s->RootOffset();
    for (int step = 0; step < 48 && r.n; step++) {
        const int what = r.Int(0, 12);
        const int x = r.Int(-200, 1100), y = r.Int(-200, 600);
        root->m_iModifiers = r.Byte() & 3;
        if (what < 10) {
            root->OnShellMouse(kCodes[what], r.Byte() & 1, CPoint{o.x + x, root->m_iHeight - (o.y + y)});
        } else if (what == 10) {
            root->m_pHover = s;
            s->m_ptLast = CPoint{x, y};
            root->DeliverWheel(0, int(int16_t(r.Word())));
        } else if (what == 11) {
            root->BroadcastMouseLeave();
        } else {
            s->m_fZoom = r.Value() * 100.0f;
            s->m_fOffset = r.Value();
        }
        root->m_iModifiers = 0;
        s->Render();
        if (s->m_iCurrentBar >= s->m_iBarCount) Check(false);
    }
    // A leave ends whatever drag is left.
    root->BroadcastMouseLeave();
    Check(s->m_pDrawing == nullptr && s->m_iCurrentBar == -1);
    Check(root->m_pCaptured == nullptr);
    delete s;
    Check(root->m_iCaptureCount == 0);
    root->m_pHover = nullptr;
    return 0;
}
