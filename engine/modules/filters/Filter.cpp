#include "Filter.h"

#include <new>

#include "Param.h"
#include "modules/filters/kernels/FilterCode.h"

CFilter::CFilter()
{
    m_pInput = nullptr;
    m_iFilterCount = 0;
    m_pFilter = nullptr;
    m_iTypeNames = 0;
    for (const char*& t : m_pszTypeNames) t = nullptr;
    m_iChannelsPerEntry = 0;
    m_iCurrentChannel = 0;
    m_iSelected = 0;

    // Placed in the saved order by each filter's table (kFilterModeRow, kFilterTypeRow).
    m_pMode = new (std::nothrow) CParam;
    m_pType = new (std::nothrow) CParam;
    if (m_pMode) m_pMode->Init("Mode", kParamKindSwitch, "Mode", 0.0f, 1.0f, 0.0f);
    if (m_pType) m_pType->Init("Type", kParamKindSwitch, "Type", 0.0f, 10.0f, 0.0f);

    for (auto& entry : m_pFilters) entry[0] = entry[1] = nullptr;
}

CFilter::~CFilter()
{
    for (auto& entry : m_pFilters) {
        delete entry[0];
        delete entry[1];
        entry[0] = entry[1] = nullptr;
    }
    m_pFilter = nullptr;
    // "Mode" and "Type" belong to the parameter list once the module appended them; the list
    // deletes those. A parameter never appended goes here.
    CParam* own[2] = {m_pMode, m_pType};
    for (CParam* p : own) {
        bool listed = false;
        for (int i = 0; i < m_iParamCount; i++) listed = listed || m_pParams[i] == p;
        if (!listed) delete p;
    }
    m_pMode = m_pType = nullptr;
}

bool CFilter::AddFilterCode(FilterCode* kernel)
{
    const int n = m_iFilterCount;
    if (n < 0 || n >= kFilterModes) {
        delete kernel;
        return false;
    }
    m_pFilters[n][0] = kernel;
    m_pFilters[n][1] = kernel ? kernel->Clone() : nullptr;
    m_iChannelsPerEntry = 2;
    if (m_pMode) {
        if ((float)n > m_pMode->m_fMax) {
            m_pMode->m_fMax = (float)n;
            m_pMode->m_fMin = 0.0f;
            m_pMode->m_fCentre = (float)n * 0.5f;
            m_pMode->m_fHalfRange = (float)n * 0.5f;
        }
        m_pMode->SetValue((float)n);
    }
    m_iSelected = n;
    m_iFilterCount = n + 1;   // counted before the selection, so that it may choose this entry
    m_pFilter = kernel;
    SelectFilterType();
    return true;
}

int CFilter::ModeEntry() const
{
    const int last = m_iFilterCount > 0 ? (m_iFilterCount > kFilterModes ? kFilterModes : m_iFilterCount) - 1 : 0;
    return m_pMode ? ClampedIndex(m_pMode->m_fValue, 0, last) : 0;
}

FilterCode* CFilter::Kernel(int entry, int channel) const
{
    if (entry < 0 || entry >= kFilterModes) return nullptr;
    return m_pFilters[entry][channel > 0 ? 1 : 0];
}

void CFilter::SelectFilterType()
{
    m_iSelected = ModeEntry();
    const int channels = m_iChannelsPerEntry < 2 ? m_iChannelsPerEntry : 2;
    for (int c = 0; c < channels; c++)
        if (FilterCode* k = m_pFilters[m_iSelected][c]) k->Reset();
}

void CFilter::AddTypeName(const char* name)
{
    if (m_iTypeNames >= 0 && m_iTypeNames < kFilterTypeNames) m_pszTypeNames[m_iTypeNames++] = name;
}

float CFilter::ParamToFrequency(CParam*, float position)
{
    KFilterUtil* u = m_pFilter ? m_pFilter->GetFilterUtil() : nullptr;
    if (!u || (u->m_iMapMode != KFilterUtil::MapExponential && u->m_iMapMode != KFilterUtil::MapQuadratic))
        return 0.0f;
    return u->PositionToFreq(position);
}

float CFilter::FrequencyToParam(CParam*, int mapMode, float hz)
{
    KFilterUtil* u = m_pFilter ? m_pFilter->GetFilterUtil() : nullptr;
    // No map before the first processed block: its limits are still unset.
    if (!u || !(u->m_fMinFreq > 0.0f) || !(u->m_fMaxFreq > 0.0f)) return 0.0f;
    return u->FreqToPosition(mapMode, hz);
}
