/*
 * Keeps the engine's parameter names and values in a table that can be read without going to the
 * engine. A refresh fetches and cleans a complete set in a local array and only then copies it in
 * under the mutex, which Copy, Name, Value and SetValue take too.
 */
#include "HostNotices.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

float Clamp01(float v)
{
    // The finite test comes first because NaN fails both comparisons and would pass through;
    // infinities also give 0.5, not an end of the range.
    return !std::isfinite(v) ? 0.5f : v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

}   // namespace

KHostParameterTable::KHostParameterTable(bool numbered)
{
    for (int i = 0; i < kCount; ++i) {
        std::memset(m_params[i].name, 0, sizeof m_params[i].name);
        if (numbered) std::snprintf(m_params[i].name, sizeof m_params[i].name, "Param %d", i + 1);
        m_params[i].value = 0.5f;
    }
}

bool ReadHostTable(KSynth_Interface* engine, KHostParameter* out)
{
    if (!engine || !out) return false;
    if (!engine->ReadHostParameters(0, KHostParameterTable::kCount, out)) return false;
    for (int i = 0; i < KHostParameterTable::kCount; ++i) {
        out[i].name[sizeof out[i].name - 1] = 0;
        out[i].value = Clamp01(out[i].value);
    }
    return true;
}

bool KHostParameterTable::Refresh(KSynth_Interface* engine)
{
    // Filled before the lock is taken, so readers do not wait for the engine and a failed read
    // leaves m_params untouched.
    KHostParameter fresh[kCount];
    if (!ReadHostTable(engine, fresh)) return false;
    std::lock_guard<std::mutex> hold(m_lock);
    std::memcpy(m_params, fresh, sizeof m_params);
    return true;
}

void KHostParameterTable::Copy(KHostParameter* out) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    std::memcpy(out, m_params, sizeof m_params);
}

void KHostParameterTable::Name(int index, char* out, size_t size) const
{
    if (!out || size == 0) return;
    // Set before the index check, so a bad index yields an empty string.
    out[0] = 0;
    if (index < 0 || index >= kCount) return;
    std::lock_guard<std::mutex> hold(m_lock);
    std::snprintf(out, size, "%s", m_params[index].name);
}

float KHostParameterTable::Value(int index) const
{
    if (index < 0 || index >= kCount) return 0.5f;
    std::lock_guard<std::mutex> hold(m_lock);
    return m_params[index].value;
}

void KHostParameterTable::SetValue(int index, float value)
{
    if (index < 0 || index >= kCount || std::isnan(value)) return;
    std::lock_guard<std::mutex> hold(m_lock);
    m_params[index].value = Clamp01(value);
}
