// The graphic editors under random data and random mouse play: the bar-graph editor in any of
// its views over equaliser bands, harmonics or the pad's profile, with raw float bars (NaN,
// infinities, huge values), raw scales, zoom and offset, then a run of presses, moves, releases,
// wheel turns and leaves with random flags and points far outside, each followed by a paint.
// Nothing may write outside the surface or the data, and no drag may outlive its release.
#include <cstdint>
#include <cstring>
#include <memory>

#include "Containers.h"
#include "FFT.h"
#include "HostTiming.h"
#include "gui/Control.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"
#include "gui/editors/EqResponse.h"
#include "gui/editors/StickControl.h"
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
