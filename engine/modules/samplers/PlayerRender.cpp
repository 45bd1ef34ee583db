/*
 * Maps a frequency to a bounded key number and reduces internal-rate blocks to host frames, with
 * hist and down carrying the filter state from one call to the next.
 */
#include "PlayerRender.h"

#include <cstring>

#include "Downsampler.h"
#include "FastMath.h"

int PlayerKeyOfFrequency(float hz)
{
    // NaN fails this comparison too, so it ends at key 0.
    const float c = hz > 1e-6f ? hz : 1e-6f;
    // 440 Hz is 32 times 13.75 Hz: 5 * 12 + 9.5 = 69.5 truncates to key 69.
    const int key = (int)(log2a(c * 0.07272727f) * 12.0f + 9.5f);
    return key < 0 ? 0 : (key > 120 ? 120 : key);
}

void PlayerDecimate(float* x, int count, bool halfBand, int factor, float* hist, KDownsampler& down, float* out, int n)
{
    constexpr int kHistory = kPlayerHalfBandHistory;
    int produced = 0;
    if (halfBand) {
        // The even taps around the centre (the odd ones are 0). The memory goes in front of
        // the values, so that every tap reads one array.
        float* base = x - kHistory;
        std::memcpy(base, hist, sizeof(float) * kHistory);
        const int results = count / 2;
        for (int j = 0; j < results; ++j) {
            const float* c = base + kHistory + 2 * j;
            // The weights sum to 1, so a constant input keeps its level.
            float y = 0.5f * c[-7];
            y += 0.30548629f * (c[-6] + c[-8]);
            y += -0.072319202f * (c[-4] + c[-10]);
            y += 0.020573566f * (c[-2] + c[-12]);
            y += -0.0037406483f * (c[0] + c[-14]);
            if (factor == 1) {
                out[j] = y;
            } else {
                // Put16 comes before the room check, so the downsampler's state advances even when
                // out is full.
                float d;
                if (down.Put16(y, &d) && produced < n) out[produced++] = d;
            }
        }
        // With count below 14 this source starts in the room before x, which keeps the newest old
        // history.
        std::memcpy(hist, x + count - kHistory, sizeof(float) * kHistory);
    } else {
        for (int j = 0; j < count; ++j) {
            float d;
            if (down.Put16(x[j], &d) && produced < n) out[produced++] = d;
        }
    }
    if (factor == 16)
        for (; produced < n; ++produced) out[produced] = 0.0f;
}
