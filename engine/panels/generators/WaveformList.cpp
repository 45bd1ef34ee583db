/*
 * Joins two sources under one index: the built-in shapes come first and the scanned files follow,
 * so file 0 has index kWaveformShapes. Names are looked up by that index, and the item list is
 * filled in the same order.
 */
#include "panels/generators/WaveformList.h"

#include <cstring>

#include "gui/Resource.h"
#include "modules/generators/Additive.h"

static_assert(kWaveformShapes == kAdditivePresetCount, "a list name per built-in shape");

const KStringArray<256>& WaveformFiles()
{
    // Stands in while there is no resource object; being static, it keeps the returned reference
    // valid.
    static KStringArray<256> none;
    return g_pResource ? g_pResource->m_Waveforms : none;
}

int WaveformIndexCount(const KStringArray<256>& files)
{
    return kWaveformShapes + files.GetCount();
}

void WaveformName(const KStringArray<256>& files, int index, char* out, int size)
{
    if (!out || size <= 0) return;
    out[0] = 0;
    const char* name = "";
    if (index >= 0 && index < kWaveformShapes)
        name = g_pszAdditivePresetNames[index];
    else if (index >= kWaveformShapes && index < WaveformIndexCount(files))
        name = files.Get(index - kWaveformShapes);
    size_t n = std::strlen(name ? name : "");
    // Cut to the item length and then to the buffer, keeping a byte for the terminator: size 8
    // holds 7 characters.
    if (n > size_t(kWaveformItemChars)) n = kWaveformItemChars;
    if (n > size_t(size - 1)) n = size_t(size - 1);
    if (n) std::memcpy(out, name, n);
    out[n] = 0;
}

int FillWaveformItems(const KStringArray<256>& files, KWaveformItems* items)
{
    if (!items) return 0;
    items->count = 0;
    const int total = WaveformIndexCount(files);
    for (int i = 0; i < total && items->count < kWaveformListItems; i++)
        WaveformName(files, i, items->names[items->count++], kWaveformItemChars + 1);
    return items->count;
}
