/*
 * Builds the harmonic bar display and supplies the arithmetic behind its menu commands.
 * NewHarmonicBars makes the display, gives its editor a transform through AttachWaveformAnalyser
 * and then adds the buttons. The array functions work in place on the caller's floats, keep no
 * state, and accept a null array or a count of zero. Marking the data as changed and redrawing is
 * left to the caller.
 */
#include "panels/generators/HarmonicBars.h"

#include <cmath>
#include <cstring>
#include <new>

#include "FFT.h"
#include "Param.h"
#include "gui/Component.h"
#include "gui/PanelGrid.h"
#include "gui/editors/EditorDisplays.h"
#include "gui/editors/StickControl.h"

int SquareKnobX(const PanelGrid& g)
{
    return 38 * g.U;
}

int SquareKnobSecondY(const PanelGrid& g)
{
    return g.Y0 + g.KY - g.r(7);
}

int SquareKnobThirdY(const PanelGrid& g)
{
    return g.Y0 + 2 * (g.KY - g.r(7));
}

float FiniteValueOr(const CParam* p, float fallback)
{
    return p && std::isfinite(p->m_fValue) ? p->m_fValue : fallback;
}

bool AttachWaveformAnalyser(CStickControl* bars)
{
    if (!bars) return false;
    // A transform of the right length is kept; otherwise it is replaced. Afterwards the editor has
    // one of exactly kSamples or none, and the result tells which.
    if (bars->m_pTransform && bars->m_pTransform->GetLength() == CStickControl::kSamples) return true;
    delete bars->m_pTransform;
    bars->m_pTransform = new (std::nothrow) KFFT<double>(CStickControl::kSamples);
    if (bars->m_pTransform && bars->m_pTransform->GetLength() != CStickControl::kSamples) {
        delete bars->m_pTransform;
        bars->m_pTransform = nullptr;
    }
    return bars->m_pTransform != nullptr;
}

void CreateBarDisplayButtons(CStickDisplay* display, int view, CComponent* owner, bool pad)
{
    if (!display) return;
    display->CreateButtonSet(pad ? CStickDisplay::kFourButtons : CStickDisplay::kThreeButtons, owner, view);
    display->AddStepButtons(kWaveformPreviousId, kWaveformNextId);
}

CStickDisplay* NewHarmonicBars(const PanelGrid& g, int height, uint32_t id, CComponent* owner, bool pad)
{
    CStickDisplay* bars = new (std::nothrow) CStickDisplay(10 * g.U - (3 * g.X0) / 4, g.Y0, 28 * g.U, height, id,
                                                           owner, CStickControl::kHarmonics, CStickControl::kWaveform);
    if (bars && bars->m_pStick) {
        AttachWaveformAnalyser(bars->m_pStick);
        bars->m_pStick->m_bMagnitudeCurve = true;
        bars->m_pStick->m_bZoomable = true;
    }
    CreateBarDisplayButtons(bars, 0, owner, pad);
    return bars;
}

int HarmonicCountOf(float monics)
{
    // NaN is caught first, since it would pass both clamps and its conversion to int is undefined.
    // Otherwise the count is 2 to the power of 10 times the value: 0.5 gives 32, and -4 truncates
    // to 0 and is raised to 1.
    if (!(monics == monics)) return 1024;
    if (monics > 1.0f) monics = 1.0f;
    if (monics < -4.0f) monics = -4.0f;
    const int h = int(std::exp2(10.0f * monics));
    return h < 1 ? 1 : h > 1024 ? 1024 : h;
}

void CutLabel(char* out, int size, const char* label, int room)
{
    if (!out || size <= 0) return;
    size_t n = label ? std::strlen(label) : 0;
    if (room < 0) room = 0;
    if (n > size_t(room)) n = size_t(room);
    if (n > size_t(size - 1)) n = size_t(size - 1);
    if (n) std::memcpy(out, label, n);
    out[n] = 0;
}

void ResetToSaw(float* values, int count)
{
    for (int i = 0; values && i < count; i++) values[i] = 0.7f / float(i + 1);
}

void RampDown(float* values, int count, bool squareRoot)
{
    // Scales what is there, so repeated use steepens the slope. With the square root, the fourth
    // value is multiplied by 0.35.
    for (int i = 0; values && i < count; i++)
        values[i] *= squareRoot ? 0.7f / std::sqrt(float(i + 1)) : 0.7f / float(i + 1);
}

void NormalizeArray(float* values, int count)
{
    if (!values || count <= 0) return;
    float top = 0.0f;
    for (int i = 0; i < count; i++)
        if (values[i] > top) top = values[i];   // a NaN is never the largest
    // Without a positive, finite peak the array stays as it is, which avoids dividing by zero or
    // infinity.
    if (!(top > 0.0f) || !std::isfinite(top)) return;
    for (int i = 0; i < count; i++) values[i] /= top;
}

void ShiftArray(float* values, int count, bool left)
{
    if (!values || count <= 0) return;
    if (left) {
        // The ranges overlap, hence memmove; the value pushed out at the end is lost.
        std::memmove(values, values + 1, sizeof(float) * size_t(count - 1));
        values[count - 1] = 0.0f;
    } else {
        std::memmove(values + 1, values, sizeof(float) * size_t(count - 1));
        values[0] = 0.0f;
    }
}

void OffsetPhases(float* phases, int count, float step)
{
    auto wrap = [](float v) {
        if (v < 0.0f) v += 1.0f;
        if (v > 1.0f) v -= 1.0f;
        return v;
    };
    // The offset accumulates: with step 0.25 the first phases move by 0, 0.25, 0.375 and about
    // 0.458. Wrapping `w` as well keeps sums below 2 for phases within 0 to 1, so one subtraction
    // is enough.
    float w = 0.0f;
    for (int i = 0; phases && i < count; i++) {
        phases[i] = wrap(phases[i] + w);
        w = wrap(w + step / float(i + 1));
    }
}
