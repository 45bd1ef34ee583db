/*
 * Finds the largest magnitude per channel in the block the editor may read, scales it, converts it
 * to decibels and hands it to the bars. A one-channel block feeds both bars. The scale set up for
 * a bar uses the same decibel unit as the values sent to it later.
 */
#include "gui/LevelMeter.h"

#include <cmath>
#include <cstring>

#include "SignalBuffer.h"
#include "SteadyBlock.h"
#include "gui/Bitmap.h"
#include "gui/PopupControls.h"
#include "gui/WaveControl.h"

namespace {

float PeakOf(const float* page, int frames)
{
    // The maximum arrives as the bit pattern of a float, so the bits are copied; a cast would
    // convert the integer's value instead.
    const uint32_t bits = MaxMagnitudeBits(page, frames);
    float peak;
    std::memcpy(&peak, &bits, sizeof peak);
    return peak;
}

}   // namespace

bool FinishedBlockPeaks(const CSignalBuffer* block, float peaks[2], int* channels)
{
    peaks[0] = peaks[1] = 0.0f;
    if (channels) *channels = 1;
    int capacity = 0;
    const float* left = WavePage(block, 0, &capacity);
    if (!left) return false;
    int frames = block->m_iLength;
    // Keeps the scan inside the page's storage; a negative length counts as empty.
    if (frames > capacity) frames = capacity;
    if (frames < 0) frames = 0;
    const float* right = block->m_iChannels == 2 ? WavePage(block, 1, nullptr) : nullptr;
    peaks[0] = PeakOf(left, frames);
    peaks[1] = right ? PeakOf(right, frames) : peaks[0];
    if (channels) *channels = right ? 2 : 1;
    return true;
}

float MeterDecibels(float level)
{
    const double l = level;
    // NaN fails this comparison too, so log10 sees positive numbers only; 0.5 gives about -6.02.
    return l >= 9e-51 ? float(20.0 * std::log10(l)) : -1000.0f;
}

void SetDecibelScale(CBarControl* meter, const CBitmapPicture* bitmap)
{
    if (!meter) return;
    const int frames = bitmap && bitmap->m_iFrameCount > 0 ? bitmap->m_iFrameCount : 1;
    meter->m_fMin = -30.0f;
    meter->m_fMax = 0.0f;
    // With 60 frames each one covers 0.5 dB.
    meter->m_fValuePerFrame = 30.0f / float(frames);
    meter->m_fValue = meter->m_fSmoothed = meter->m_fMin;
    meter->m_fFramePosition = 0.0f;
}

bool ShowBlockPeaks(const CSignalBuffer* block, float scale, CBarControl* left, CBarControl* right)
{
    float peaks[2];
    int channels = 1;
    if (!FinishedBlockPeaks(block, peaks, &channels)) return false;
    const float a = peaks[0] * scale;
    const float b = channels == 2 ? peaks[1] * scale : a;
    if (left) left->SetValueNotify(MeterDecibels(a));
    if (right) right->SetValueNotify(MeterDecibels(b));
    return true;
}
