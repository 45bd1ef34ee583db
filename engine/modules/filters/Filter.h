#pragma once
// CFilter: the base of every module that filters through FilterCode kernels (the resonant
// filters, "Comb", "Allpass", "Formant", "Shelving", and the "Boost" effect).
//
// It owns the kernels, one per filter mode with a clone for the second channel, and the
// "Mode" and "Type" parameters; the concrete module appends those two to its parameter list
// in its own order, adds its kernels with AddFilterCode and renders in its own GetData. It
// also maps cutoff positions to Hz and back for the parameter display and the editor's filter
// plot, through the current kernel's frequency map.
//
// Construction and the mappings run on the main thread, selection and processing on the audio
// thread; the mappings only read fields the audio thread writes when the cutoff curve changes.
#include "Machine.h"
#include "ParamTable.h"

class CParam;
class CSignalBuffer;
class FilterCode;

constexpr int kFilterModes = 8;   // entries of the kernel table
constexpr int kFilterTypeNames = 8;

class CFilter : public CMachine {
public:
    CFilter();
    ~CFilter() override;

    // Position (0..1) on the current kernel's map to Hz, the display value of a Cutoff knob.
    // 0 without a kernel or a map (the map is built by the first processed block).
    float ParamToFrequency(CParam* param, float position);
    // Hz to a position on the map of mapMode (1 exponential, 0 quadratic, -1 the map's own).
    // Not clamped: frequencies below the map's minimum give negative positions.
    float FrequencyToParam(CParam* param, int mapMode, float hz);
    float ParamToValue(CParam* param, float position) override { return ParamToFrequency(param, position); }
    float ValueToParam(CParam* param, float hz, int mapMode) override { return FrequencyToParam(param, mapMode, hz); }
    void TransportStart() override {}
    void TransportStop() override {}

    // Puts a kernel and its clone into the next entry (the module owns both), widens the "Mode"
    // range to reach it, selects it and resets it. A null kernel reserves the entry as a mode
    // without a kernel: that mode passes its input through. False (the kernel deleted) when
    // the table is full.
    bool AddFilterCode(FilterCode* kernel);
    // The selected entry becomes the integer part of "Mode" (held within the filled entries);
    // its kernel and clone are reset. The current kernel is not moved.
    void SelectFilterType();
    // Appends a label of the "Type" values for the editor (at most eight are kept).
    void AddTypeName(const char* name);

    // The entry "Mode" asks for: its integer part held within 0 .. kernel count - 1 (0 when
    // there is no entry, or for a value that is not a number).
    int ModeEntry() const;
    // Kernel of the entry for channel 0 (kernel) or 1 (clone); null for an empty entry.
    FilterCode* Kernel(int entry, int channel) const;

    FilterCode* m_pFilters[kFilterModes][2];   // entry i: the kernel of mode i and its clone
    FilterCode* m_pFilter;                     // the kernel running now (channel 0's, or the clone while it runs)
    const char* m_pszTypeNames[kFilterTypeNames];   // labels of the "Type" values (not owned)
    int m_iTypeNames;
    int m_iChannelsPerEntry;   // 0, then 2 once an entry is added
    int m_iCurrentChannel;     // 0 while the kernel runs, 1 while the clone runs
    int m_iFilterCount;        // filled entries (modes), empty ones included
    CParam* m_pMode;           // "Mode": the entry in use
    CParam* m_pType;           // "Type": the kernel's sub-type, 0 ... 10
    int m_iSelected;           // the entry in use
    CSignalBuffer* m_pInput;   // the input of the current block

private:
    CFilter(const CFilter&) = delete;
    CFilter& operator=(const CFilter&) = delete;
};

// The rows of "Mode" (the kernel entry in use; its maximum grows with the entries) and "Type"
// (the kernel's sub-type), made by the filter base and placed by each filter's own table.
constexpr ParamTableRow kFilterModeRow =
    Param(&CFilter::m_pMode, "Mode", "Mode", kParamKindSwitch, 0.0f, 1.0f, 0.0f).Existing();
constexpr ParamTableRow kFilterTypeRow =
    Param(&CFilter::m_pType, "Type", "Type", kParamKindSwitch, 0.0f, 10.0f, 0.0f).Existing();
