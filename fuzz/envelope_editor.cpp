// The envelope editor and the point edits it calls under random data: a container of raw
// floats (NaN, infinities, huge values) and raw counts and markers, point insertions,
// additions, deletions and preset patterns with indices far outside, each edit that is
// carried out checked to leave the count in 0..100 and both markers on a point; between them the editor paints in a
// random kind, step count, level count, zoom and offset, with random trail metrics for the
// play marker, into a surface and a window block of random sizes. Nothing may write outside
// them (the sanitizers watch). Mouse events of every kind (with Shift, Control and held
// buttons), wheel notches, leaves and menu answers arrive in all three kinds and in scale mode:
// the count stays in 0..100 and zoom and offsets in their ranges.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "Containers.h"
#include "HostTiming.h"
#include "PresetPatterns.h"
#include "gui/Control.h"
#include "gui/KGUI.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"
#include "gui/editors/EnvelopeControl.h"

namespace {

// Hands out the input from front to back. Once the bytes run out each further byte reads as zero,
// so a draw never fails: Int then gives its lower bound.
struct Reader {
    const uint8_t* p;
    size_t n;
    uint8_t Byte() { return n ? (--n, *p++) : 0; }
    // Both bounds can come out, and a draw costs four bytes however narrow the range. The width is
    // computed in 64 bits so that hi - lo cannot overflow; it must not reach 0 or 2^32, which
    // would make the divisor zero. Int(-3, 120) has width 124, so the word 130 leaves 6 and yields
    // 3.
    int Int(int lo, int hi) { return lo + int(Word() % uint32_t(int64_t(hi) - lo + 1)); }
    // The first byte lands on top and missing bytes count as zero: with only 01 02 left the word
    // is 0x01020000.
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

// Traps instead of using assert, so the checks stay active in a build with NDEBUG.
void Check(bool ok)
{
    if (!ok) __builtin_trap();
}

// With five points both markers must lie in 0..4; with none, last is 0 and both must be 0.
void CheckMarkers(const CEnvelopeContainer& c)
{
    Check(c.m_iCount >= 0 && c.m_iCount <= kEnvelopeMaxPoints);
    const int last = c.m_iCount > 0 ? c.m_iCount - 1 : 0;
    Check(c.m_iMarker1 >= 0 && c.m_iMarker1 <= last);
    Check(c.m_iMarker2 >= 0 && c.m_iMarker2 <= last);
}

double g_now = 0.0;
// Stands in for the monotonic clock, so time advances only by amounts drawn from the input, not
// with the speed of the machine.
double FakeClock()
{
    return g_now;
}

}   // namespace

// The order of the draws is the input format: adding, removing or moving one changes what all
// later bytes of a saved input mean.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static KGUI* root = nullptr;
    static Status* status = nullptr;
    // The root window and the status control are built by the first input and shared by the later
    // ones; the container, editor and surface are new each time.
    if (!root) {
        root = new KGUI;
        root->Init(900, 400, 256, false, nullptr, "fuzz");
        status = new Status;
        status->Create("status", "", 0, CRect{0, 0, 900, 400}, root, 0);
        g_pfnMonotonicSeconds = &FakeClock;
    }
    Reader r{data, size};
    std::unique_ptr<CEnvelopeContainer> c(new CEnvelopeContainer);
    for (auto& point : c->m_Points)
        for (float& v : point) v = r.Value();
    c->m_iCount = r.Int(0, kEnvelopeMaxPoints);
    // The markers may start off the points, which is why CheckMarkers runs only after an edit that
    // reports success.
    c->m_iMarker1 = r.Int(-3, 120);
    c->m_iMarker2 = r.Int(-3, 120);
    c->m_iFlag = r.Int(-1, 4);
    c->m_fGrid = (r.Byte() & 3) ? -1.0f : r.Value() * 64.0f;
    c->m_iScaleMask = r.Word();
    c->UpdateScaleTable();

    CEnvelopeControl* e =
        new CEnvelopeControl(r.Int(-50, 100), r.Int(-50, 100), r.Int(1, 800), r.Int(1, 300), 6010, status);
    CPixelBlock surface;
    surface.Create(r.Int(1, 900), r.Int(1, 400));
    e->m_pSurface = &surface;
    // One byte value in sixteen leaves the editor without a container, while the direct edits
    // below still act on c.
    e->m_pContainer = (r.Byte() & 15) ? c.get() : nullptr;
    // Stops when the input is used up, since an empty reader would only repeat case 0 with index
    // -2.
    for (int step = 0; step < 40 && r.n; step++) {
        // The value 9 has no case of its own and goes to the default, which renders.
        switch (r.Int(0, 11)) {
        case 0: {
            const int before = c->m_iCount;
            const int index = r.Int(-2, 102);
            const bool done = c->InsertPoint(index, r.Value(), r.Value(), r.Value(), r.Value());
            // An index equal to the count appends: with 5 points, 5 is accepted and 6 refused. A
            // full container refuses every index.
            Check(done == (index >= 0 && index <= before && before < kEnvelopeMaxPoints));
            Check(c->m_iCount == before + (done ? 1 : 0));
            if (done) CheckMarkers(*c);
            break;
        }
        case 1: {
            const int before = c->m_iCount;
            const bool done = c->AddPoint(r.Value(), r.Value(), r.Value());
            Check(c->m_iCount == before + (done ? 1 : 0));
            if (done) CheckMarkers(*c);
            break;
        }
        case 2: {
            const int before = c->m_iCount;
            const int index = r.Int(-2, 102);
            const bool done = c->DeletePoint(index);
            // Unlike insertion, the count itself is no valid index here: with 5 points, 4 is the
            // last that can be deleted.
            Check(done == (index >= 0 && index < before));
            Check(c->m_iCount == before - (done ? 1 : 0));
            if (done) CheckMarkers(*c);
            break;
        }
        case 3: {
            const int p = r.Int(-2, 42);
            // A preset yields 64 points, so the first marker is put in 0..63 beforehand; a
            // leftover such as 110 could otherwise fail CheckMarkers without the preset being at
            // fault.
            c->m_iMarker1 = r.Int(0, 63);
            c->SetPresetPattern(p, r.Byte() & 1, r.Int(-2, 130), r.Byte() & 1);
            if (p >= 0 && p < kPresetPatternCount) {
                Check(c->m_iCount == 64 && c->m_iMarker2 == PresetPatternLength(p));
                CheckMarkers(*c);
            }
            break;
        }
        case 4:
            e->m_iKind = r.Int(-1, 3);
            e->m_iSteps = r.Int(-5, 200);
            e->m_iNoteLevels = r.Int(-5, 200);
            e->m_iBaseNote = r.Int(-200, 200);
            e->m_bUseScale = r.Byte() & 1;
            e->m_iScaleMode = (r.Byte() & 7) == 0;
            e->m_bShowMarkers = r.Byte() & 1;
            e->m_bBipolar = r.Byte() & 1;
            e->m_bUnitless = r.Byte() & 1;
            e->m_bGlide = r.Byte() & 1;
            e->m_iCurveType = r.Int(-1, 4);
            e->m_iTop = r.Int(-20, 200);
            e->m_iMargin = r.Int(-20, 500);
            break;
        case 5:
            e->m_fXZoom = r.Value() * 1000.0f;
            e->m_fYZoom = r.Value() * 1000.0f;
            e->m_fXOffset = r.Value();
            e->m_fYOffset = r.Value();
            e->m_fCurveAmount = r.Value() * 4.0f - 1.0f;
            e->m_fStepGate = r.Value();
            e->m_iSelection = r.Int(-1, 3);
            e->m_iDragState = r.Int(0, 3);
            break;
        case 6:
            for (int i = 0; i < 12; i++) e->m_iKeyHighlight[i] = uint16_t(r.Word());
            for (int i = 0; i < 64; i++) e->m_iStepHighlight[i] = r.Byte();
            g_now += double(r.Int(0, 3000)) / 1000.0;
            e->FadeTrail();
            break;
        case 7:
            for (int i = 0; i < 4; i++) SkinMetrics::TrailMarker[i] = r.Int(-10, 1 << 20);
            SkinMetrics::GradientLines[0] = r.Byte() & 1;
            SkinMetrics::GradientLines[1] = r.Int(-300, 300);
            SkinMetrics::GradientLines[2] = r.Int(-300, 300);
            g_pResource->m_iAntialias = r.Byte() & 1;
            e->SetPlayPosition(r.Value(), 0.0f);
            e->SetStepPosition(r.Int(-1, 70), r.Value());
            if (r.Byte() & 1) e->m_iDragAnchor = int(r.Word());
            break;
        case 8:
            // Without a back buffer the step draws no further bytes.
            if (e->m_pBackBuffer) {
                CPixelBlock& t = *e->m_pBackBuffer;
                t.SetClip(r.Int(-100, 900), r.Int(-100, 400), r.Int(-10, 900), r.Int(-10, 400), r.Int(-100, 900),
                          r.Int(-100, 400));
                e->OnPaint();
                e->OnPaintAfterChildren(&t);
            }
            break;
        case 10: {
            static const uint32_t kCodes[] = {kMouseMMOV, kMouseLBDN, kMouseLBUP, kMouseLBDC, kMouseRBDN,
                                              kMouseRBUP, kMouseRBDC, kMouseMBDN, kMouseMBUP, kMouseMBDC};
            const int events = r.Int(1, 16);
            for (int k = 0; k < events && r.n; k++) {
                const uint32_t code = kCodes[r.Int(0, 9)];
                const uint32_t flags = r.Byte() & 0x1D;
                root->m_iModifiers = 0;
                g_now += double(r.Int(0, 200)) / 1000.0;
                // Taken anew for each event, because a single event may add or remove at most one
                // point.
                const int before = c->m_iCount;
                root->OnShellMouse(code, flags, CPoint{r.Int(-100, 1000), r.Int(-100, 500)});
                Check(c->m_iCount >= 0 && c->m_iCount <= kEnvelopeMaxPoints);
                Check(c->m_iCount >= before - 1 && c->m_iCount <= before + 1);
            }
            break;
        }
        case 11: {
            const int what = r.Int(0, 3);
            if (what == 0) {
                const bool shift = r.Byte() & 1;
                root->m_iModifiers = shift ? kModShift : 0;
                // The hover target is set by hand so that the wheel has the editor as its target
                // wherever earlier mouse events left it.
                root->m_pHover = e;
                root->DeliverWheel(0, int(int16_t(r.Word())));
                // Cleared again so that Shift does not carry over into later steps.
                root->m_iModifiers = 0;
                const float zoom = shift ? e->m_fYZoom : e->m_fXZoom;
                const float offset = shift ? e->m_fYOffset : e->m_fXOffset;
                // An axis without a pixel to show keeps its view as the owner set it.
                const int span = shift ? e->Height() - e->Bottom() - e->m_iTop : e->Width() - 2 * e->m_iMargin;
                // Case 5 may have stored NaN or huge values, and the wheel has to bring the axis
                // it acts on back into range. NaN fails the comparisons; isfinite also rules out
                // an infinite zoom. A width of 300 with a margin of 150 gives span 0 and skips the
                // checks.
                if (span >= 1) {
                    Check(zoom >= 1.0f && std::isfinite(zoom));
                    Check(offset >= 0.0f && offset < 1.0f);
                }
            } else if (what == 1) {
                root->BroadcastMouseLeave();
                Check(!e->Dragging() && root->m_pCaptured != e);
            } else if (what == 2) {
                e->OnMenuCommand(uint32_t(r.Int(9590, 9710)));
            } else {
                g_iSampleRate = r.Int(-10, 1 << 22);
            }
            break;
        }
        default: e->Render(); break;
        }
        // Case 4 writes -5..200 straight into m_iSteps, yet in kinds 1 and 2 Steps() must still
        // answer 1..64.
        if (e->m_pContainer && e->m_iKind >= 1 && e->m_iKind <= 2) Check(e->Steps() >= 1 && e->Steps() <= 64);
    }
    // Deleted while the surface and container it points to still exist; both go at the end of this
    // function.
    delete e;
    // Case 11 may have left a zero or negative rate in this global, which would carry over into
    // the next input.
    g_iSampleRate = 44100;
    return 0;
}
