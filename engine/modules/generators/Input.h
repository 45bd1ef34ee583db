#pragma once
// CInput: the module "Input" (category "Generator"), the host's audio input inside a patch,
// so that the instrument can be used as an effect.
//
// Before a block is rendered the patch hands the host's channel pointers to every module that
// takes host audio (module flag 0x40) through slot 16, SetInput; "Input" copies one stereo
// stream of them ("Stream"), in one of four channel modes ("Mode"), into its own buffer. When
// pulled it outputs that buffer with a volume and a constant-power pan, divided by the level
// factor of the patch's Output module (the third voice-context word), so that with "Volume"
// and "Pan" at 0 a host signal routed straight to the Output leaves the patch at its own level.
// A block rendered without a new hand-over repeats the previous one; a module that never
// received host audio outputs silence. Inputs connected to the module are ignored.
#include <cstdint>

#include "ModuleFrame.h"
#include "Ramp.h"

// Hands one block of host input to a module that takes host audio (module flag 0x40), through
// its slot 16, with the frames cut to the 256-frame block. The patch's input hand-over calls
// it for every such module (and, for a sub-patch, for the voice clone it renders); other
// modules are left alone. Returns whether the module took the block.
bool HandOverHostInput(CMachine* module, float** channels, int frames, int streams, float gain);

class CInput : public TModule<CInput> {
public:
    CInput();
    ~CInput() override;

    // channels holds 2 x streams pointers (left and right of each stereo stream), each with
    // frames samples; more than 256 frames are cut to the block. A null pointer of the chosen
    // stream makes the block silent; a stream the host does not give falls back to the first.
    void SetInput(float** channels, int frames, int streams, float gain) override;
    CSignalBuffer* GetData(int n) override;

    // Value names of "Stream" and "Mode".
    static constexpr int kStreamCount = 2;
    static constexpr int kModeCount = 4;
    static const char* const kStreamNames[kStreamCount];   // "Stream 1", "Stream 2"
    static const char* const kModeNames[kModeCount];   // "Stereo", "Mono L", "Mono R", "Mono L+R"
    enum { kModeStereo = 0, kModeMonoLeft = 1, kModeMonoRight = 2, kModeMonoSum = 3 };

    CSignalBuffer* m_pHostBuffer;   // the host input of the current block (256 frames, two channels)
    CParam* m_pStream;
    CParam* m_pMode;
    CParam* m_pVolume;   // slot 0
    CParam* m_pPan;   // slot 1
    KRamp m_VolumeRamp;
    KRamp m_PanRamp;
    float m_fGainLeft, m_fGainRight;   // current gains of the two output channels
    float m_fPanLeft, m_fPanRight;   // current pan factors
    float m_fHostGain;   // gain given with the last host input
    uint8_t m_bHostInput;   // set by a hand-over, cleared by the render

private:
    bool m_bHostBufferMade;   // the host buffer and its two channels exist
};
