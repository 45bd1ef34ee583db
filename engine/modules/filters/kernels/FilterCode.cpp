#include "FilterCode.h"

#include "Tables.h"

#include <cstdio>

namespace {
void CopyName(char* dst, const char* src)
{
    std::snprintf(dst, 32, "%s", src ? src : "");
}
}   // namespace

FilterCode::FilterCode(const char* kernelName)
    : m_iChannels(1), m_iType(0), m_iMapMode(0), m_iResoOption(0), m_pCutoffParam(nullptr), m_pResoParam(nullptr),
      m_pKybdParam(nullptr), m_iMode(0)
{
    m_CutoffRamp.Init(64);
    m_ResoRamp.Init(64);
    m_szName2[0] = 0;
    CopyName(m_szName, kernelName);
}

FilterCode::~FilterCode() {}

void FilterCode::Process(int, const KFilterSignal*, KFilterSignal*, int, const KFilterSignal*, float, float, float,
                         float, const KFilterSignal*, const KFilterSignal*, const KFilterSignal*, const KFilterSignal*,
                         bool)
{
}

void FilterCode::ProcessDrive(int, const KFilterSignal*, KFilterSignal*, int, const KFilterSignal*, float, float, float,
                              float, float, const KFilterSignal*, const KFilterSignal*, const KFilterSignal*,
                              const KFilterSignal*, const KFilterSignal*)
{
}

KFilterUtil* FilterCode::GetFilterUtil()
{
    return nullptr;
}

void FilterCode::ApplyMode(int mode, const char* const* names, int count)
{
    m_iMode = mode;
    if (mode < 0 || mode >= count) return;
    CopyName(m_szName, names[mode]);
    m_szName2[0] = 0;
    m_iChannels = 1;
    m_pCutoffParam = m_pResoParam = m_pKybdParam = nullptr;
}

void FilterCode::FinishConstruction(const char* kernelName)
{
    CopyName(m_szName, kernelName);
    m_szName2[0] = 0;
    m_iChannels = 1;
    m_pCutoffParam = m_pResoParam = m_pKybdParam = nullptr;
    m_iMode = 0;
}

void FilterPrepareStage(KFilterUtil& stage, int mapMode, bool offsetAtMinimum, int resoOption, int modeIndex,
                        float baseHz)
{
    if (stage.m_iMapMode != mapMode) stage.RebuildMap(mapMode, offsetAtMinimum);
    stage.m_iResoOption = resoOption;
    stage.m_iModeIndex = modeIndex;
    stage.m_fRefPosition = stage.FreqToPosition(-1, baseHz);
    stage.m_bChanged = 1;
}

float FilterKeyBaseHz(const KFilterParam* kybd)
{
    int key = kybd ? kybd->m_iRangeIndex : 0;
    int octave = kybd ? kybd->m_iPower : 0;
    key = key < 0 ? 0 : (key > 11 ? 11 : key);
    octave = octave < 0 ? 0 : (octave > 7 ? 7 : octave);
    return g_fMidiNoteFreq[24 + 12 * octave + key];   // at most note 119
}
