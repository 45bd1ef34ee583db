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
#include <cstdint>
#include <new>

#include "Machine.h"
#include "ParamTable.h"

class FilterCode;

constexpr int kFilterModes = 8;   // entries of the kernel table
constexpr int kFilterTypeNames = 8;

// Helpers of every module of the filter family, the equalisers that are no CFilter included.
namespace filterfamily {

// The silence gate's usual length in frames.
constexpr int kSilenceFrames = 256;

// What the opening of a block hands to the render.
struct Block {
    CSignalBuffer* input = nullptr;   // the mixed input (null without one)
    CSignalBuffer* output = nullptr;   // the module's output, set to the block's length
    CMidiEvents* events = nullptr;   // the module's event list (null without one)
    CSignalBuffer* result = nullptr;   // what GetData returns when the block ends at its opening
};

// The opening of a block: the render-once check, the input, the events and the silence gate.
// An input silent for gateFrames (and with checkOutput an output silent as long) ends the block
// silent, unless an event falls inside it; a module of the patch itself is not gated while its
// editor is attached. The input is also stored in keptInput (the module's own field). False
// when the block ends here: block.result is then what GetData returns.
bool OpenBlock(CMachine* m, int n, int gateFrames, bool checkOutput, CSignalBuffer*& keptInput, Block& block);

// The per-sample signal of a parameter slot in this block, or null when not modulated.
inline CSignalBuffer* SlotSignal(const CMachine* m, int slot)
{
    return m->m_bParamModulated[slot] ? m->m_pParamSignal[slot] : nullptr;
}

// Silent when every channel's peak is below 1e-30, broken when any exceeds 10000.
void MarkBlock(CSignalBuffer* output);

// The voice pitch handed to the module with this block, when it holds n frames at its
// oversampling (a stride of 1 ... 16); else null.
CSignalBuffer* BlockPitch(const CMachine* m, int n);

}   // namespace filterfamily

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
    // The base's reset, then the selected entry's kernel and clone reset (SelectFilterType).
    void Reset() override;
    // The kernels' large buffers (every kernel's and clone's PrepareResources and
    // ReleaseResources).
    void PrepareResources() override;
    void ReleaseResources() override;

    // Puts a kernel and its clone into the next entry (the module owns both), widens the "Mode"
    // range to reach it, selects it and resets it. A null kernel reserves the entry as a mode
    // without a kernel: that mode passes its input through. False (the kernel deleted) when
    // the table is full.
    bool AddFilterCode(FilterCode* kernel);
    // The kernels of a module of one kernel: kernel (mode 0 set) added as the only entry,
    // "Mode" at 0 and the kernel running.
    void UseSingleKernel(FilterCode* kernel);
    // The end of the constructor of a module of one kernel K, once its parameters are made:
    // PostCreate, a new K in mode 0 as the only kernel (UseSingleKernel; none when it cannot be
    // had), the type and panel names and the stereo choice.
    template <class K>
    void FinishSingleKernel(const char* type, const char* caption)
    {
        PostCreate();
        K* k = new (std::nothrow) K;
        if (k) k->SetMode(0);
        UseSingleKernel(k);
        m_pszType = type;
        m_pszCaption = caption;
        m_iFlags |= kMachineStereoChoice;
    }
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
    FilterCode* m_pFilter;   // the kernel running now (channel 0's, or the clone while it runs)
    const char* m_pszTypeNames[kFilterTypeNames];   // labels of the "Type" values (not owned)
    int m_iTypeNames;
    int m_iChannelsPerEntry;   // 0, then 2 once an entry is added
    int m_iCurrentChannel;   // 0 while the kernel runs, 1 while the clone runs
    int m_iFilterCount;   // filled entries (modes), empty ones included
    CParam* m_pMode;   // "Mode": the entry in use
    CParam* m_pType;   // "Type": the kernel's sub-type, 0 ... 10
    int m_iSelected;   // the entry in use
    CSignalBuffer* m_pInput;   // the input of the current block

protected:
    using Block = filterfamily::Block;
    static constexpr int kSilenceFrames = filterfamily::kSilenceFrames;

    // The opening of the block (filterfamily::OpenBlock); the input is kept in m_pInput.
    bool OpenBlock(int n, bool checkOutput, Block& block, int gateFrames = kSilenceFrames);
    // Makes the selected entry's kernel (or clone, for channel 1) the running one and returns
    // it; without a kernel the channel passes its input through and the result is null.
    FilterCode* EnterChannel(int channel, CSignalBuffer* input, CSignalBuffer* output, int n);
    // After the channels: channel 0's kernel is the current one again.
    void LeaveChannels();
    // The end of a block whose kernels raised the output's peaks: the silent and broken marks,
    // the output level and the module's end of processing.
    CSignalBuffer* CloseBlock(int n);

    CSignalBuffer* SlotSignal(int slot) const { return filterfamily::SlotSignal(this, slot); }
    // The voice pitch handed to the module with this block (filterfamily::BlockPitch).
    CSignalBuffer* BlockPitch(int n) const { return filterfamily::BlockPitch(this, n); }
    // The right channel's block value: the first sample of the signal's second channel (its
    // only channel when mono), else the given value.
    static float SecondFirst(const CSignalBuffer* s, float otherwise);
    // Copies the input's channel to the output's and raises the output's peak.
    static void PassChannel(int channel, const CSignalBuffer* input, CSignalBuffer* output, int n);
    // The kernel's map mode for a curve option: "Exponential" (0) gives 1, "Parabolic" (1)
    // gives 0, other indices themselves.
    static int MapModeOfOption(const CParam* p);
};

// The rows of "Mode" (the kernel entry in use; its maximum grows with the entries) and "Type"
// (the kernel's sub-type), made by the filter base and placed by each filter's own table.
constexpr ParamTableRow kFilterModeRow =
    Param(&CFilter::m_pMode, "Mode", "Mode", kParamKindSwitch, 0.0f, 1.0f, 0.0f).Existing();
constexpr ParamTableRow kFilterTypeRow =
    Param(&CFilter::m_pType, "Type", "Type", kParamKindSwitch, 0.0f, 10.0f, 0.0f).Existing();
