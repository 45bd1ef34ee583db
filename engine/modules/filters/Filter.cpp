/*
 * Holds the kernel table of a filter module and the steps its GetData builds a block from. A block
 * runs OpenBlock, then EnterChannel for each channel, then LeaveChannels and CloseBlock; the
 * output's peaks, raised while the channels run, decide the marks at the end. "Mode" becomes
 * m_iSelected in SelectFilterType, and EnterChannel reads only that index. m_pFilter points into
 * the table at the running kernel, and the Hz mappings use it as well.
 */
#include "Filter.h"

#include <new>

#include "Instrument.h"
#include "MidiEvents.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "modules/filters/kernels/FilterCode.h"

bool filterfamily::OpenBlock(CMachine* m, int n, int gateFrames, bool checkOutput, CSignalBuffer*& keptInput,
                             Block& block)
{
    CSignalBuffer*& result = block.result;
    if ((result = m->BeginProcess(n))) return false;
    keptInput = block.input = m->ProcessInput(n);
    block.events = m->GetEvents();
    // Without an event list the offset is n, which the gate below reads as "no event in this
    // block".
    const int nextEvent = block.events ? block.events->GetNextEventOffset(m->m_iEventCursor, 0, n, true) : n;
    const bool capture = m->m_pInstrument && m->m_pInstrument->m_bEditorAttached;
    if (m->m_iVoiceIndex >= 0 || !capture) {
        CSignalBuffer* quiet = m->CheckInputSilence(block.input, n, gateFrames, checkOutput);
        if (quiet && nextEvent >= n) {
            result = quiet;
            return false;
        }
    }
    if (!m->GetOutputBuffer(n)) {
        result = m->EndProcess();
        return false;
    }
    block.output = m->m_pOutput;
    return true;
}

// Peaks are compared as the bit patterns of magnitudes, which order like the floats themselves, so
// a NaN peak lies above the limit and marks the block broken. A mono output uses channel 0's peak
// twice, so its unused second peak has no influence.
void filterfamily::MarkBlock(CSignalBuffer* output)
{
    const uint32_t p0 = output->m_uBlockPeak[0];
    const uint32_t p1 = output->m_iChannels == 2 ? output->m_uBlockPeak[1] : p0;
    output->m_bSilent = (p0 < kSignalSilentBits && p1 < kSignalSilentBits) ? 1 : 0;
    output->m_bBroken = (p0 > kSignalBrokenBits || p1 > kSignalBrokenBits) ? 1 : 0;
}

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

void CFilter::PrepareResources()
{
    for (auto& entry : m_pFilters)
        for (FilterCode* k : entry)
            if (k) k->PrepareResources();
}

void CFilter::ReleaseResources()
{
    for (auto& entry : m_pFilters)
        for (FilterCode* k : entry)
            if (k) k->ReleaseResources();
}

CFilter::~CFilter()
{
    for (auto& entry : m_pFilters) {
        delete entry[0];
        delete entry[1];
        entry[0] = entry[1] = nullptr;
    }
    // It only pointed into the table, whose kernels are gone now.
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

// AddFilterCode deletes the kernel when the table is full, so the running kernel is read back from
// the table and not taken from the argument.
void CFilter::UseSingleKernel(FilterCode* kernel)
{
    AddFilterCode(kernel);
    m_iSelected = 0;
    if (m_pMode) m_pMode->SetValue(0.0f);
    m_pFilter = Kernel(0, 0);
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
        // The range starts at 0 ... 1, so the first two entries fit as it is. The third (n = 2)
        // sets the maximum to 2, with centre 1 and half range 1.
        if ((float)n > m_pMode->m_fMax) {
            m_pMode->m_fMax = (float)n;
            m_pMode->m_fMin = 0.0f;
            m_pMode->m_fCentre = (float)n * 0.5f;
            m_pMode->m_fHalfRange = (float)n * 0.5f;
        }
        // SelectFilterType below reads the entry back from "Mode", so the value has to be set
        // first.
        m_pMode->SetValue((float)n);
    }
    m_iSelected = n;
    m_iFilterCount = n + 1;   // counted before the selection, so that it may choose this entry
    m_pFilter = kernel;
    SelectFilterType();
    return true;
}

// With three entries last is 2, so a "Mode" of 5 gives entry 2. Without entries last is 0, which
// is still a valid index into the table.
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

void CFilter::Reset()
{
    CMachine::Reset();
    SelectFilterType();
}

// A moved "Mode" has no effect on rendering until this runs, because the channels are entered
// through m_iSelected.
void CFilter::SelectFilterType()
{
    m_iSelected = ModeEntry();
    const int channels = m_iChannelsPerEntry < 2 ? m_iChannelsPerEntry : 2;
    for (int c = 0; c < channels; c++)
        if (FilterCode* k = m_pFilters[m_iSelected][c]) k->Reset();
}

// Only the pointer is kept, so the text must outlive the module.
void CFilter::AddTypeName(const char* name)
{
    if (m_iTypeNames >= 0 && m_iTypeNames < kFilterTypeNames) m_pszTypeNames[m_iTypeNames++] = name;
}

float CFilter::ParamToFrequency(CParam*, float position)
{
    KFilterUtil* u = m_pFilter ? m_pFilter->GetFilterUtil() : nullptr;
    if (!u || (u->m_iMapMode != KFilterUtil::MapExponential && u->m_iMapMode != KFilterUtil::MapQuadratic)) return 0.0f;
    return u->PositionToFreq(position);
}

// The limits are tested as !(x > 0), so a NaN limit gives 0 just as an unset one does.
float CFilter::FrequencyToParam(CParam*, int mapMode, float hz)
{
    KFilterUtil* u = m_pFilter ? m_pFilter->GetFilterUtil() : nullptr;
    // No map before the first processed block: its limits are still unset.
    if (!u || !(u->m_fMinFreq > 0.0f) || !(u->m_fMaxFreq > 0.0f)) return 0.0f;
    return u->FreqToPosition(mapMode, hz);
}

bool CFilter::OpenBlock(int n, bool checkOutput, Block& block, int gateFrames)
{
    return filterfamily::OpenBlock(this, n, gateFrames, checkOutput, m_pInput, block);
}

// m_pFilter becomes null for an entry without a kernel; the channel has then already been written
// by PassChannel, and the caller must not process it again.
FilterCode* CFilter::EnterChannel(int channel, CSignalBuffer* input, CSignalBuffer* output, int n)
{
    FilterCode* k = Kernel(m_iSelected, channel);
    m_iCurrentChannel = channel;
    m_pFilter = k;
    if (!k) PassChannel(channel, input, output, n);
    return k;
}

// Without this step the Hz mappings would go on reading the clone's map, or none, after a stereo
// block.
void CFilter::LeaveChannels()
{
    m_iCurrentChannel = 0;
    m_pFilter = Kernel(m_iSelected, 0);
}

CSignalBuffer* CFilter::CloseBlock(int n)
{
    // The marks describe the peaks as the channels left them, before the output gain is applied.
    filterfamily::MarkBlock(m_pOutput);
    ApplyOutputGain(n);
    return EndProcess();
}

CSignalBuffer* filterfamily::BlockPitch(const CMachine* m, int n)
{
    CSignalBuffer* p = m->m_pPitchSignal;
    if (!m->m_bHasPitchSignal || !p || !p->m_pLeft) return nullptr;
    int step = p->m_iOversampling;
    step = step < 1 ? 1 : (step > 16 ? 16 : step);
    // The signal holds step values per frame: 256 frames at a step of 4 need a capacity of 1024.
    return (long)n * step <= (long)p->m_iCapacity ? p : nullptr;
}

float CFilter::SecondFirst(const CSignalBuffer* s, float otherwise)
{
    return s && s->m_pRight ? s->m_pRight[0] : otherwise;
}

// A missing input channel is written as zeros, which leaves the peak at 0, so stale samples never
// remain in the output.
void CFilter::PassChannel(int channel, const CSignalBuffer* input, CSignalBuffer* output, int n)
{
    float* out = FilterChannel(output, channel);
    if (!out) return;
    const float* in = FilterChannel(input, channel);
    uint32_t peak = 0;
    for (int i = 0; i < n; i++) {
        const float y = in ? in[i] : 0.0f;
        out[i] = y;
        const uint32_t b = FilterMagnitudeBits(y);
        if (b > peak) peak = b;
    }
    FilterRaisePeak(output, channel, peak);
}

int CFilter::MapModeOfOption(const CParam* p)
{
    const int i = p ? p->m_iRangeIndex : 0;
    // 1 - i swaps the options 0 and 1. A null parameter counts as option 0 and gives 1.
    return i < 2 ? 1 - i : i;
}
