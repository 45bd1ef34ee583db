#pragma once
// Process-wide words through which the host's timing reaches every module. The engine
// writes them on the audio thread before each block; modules read them while rendering.
// Shared by every engine of the process: the last writer wins.

extern int g_iSampleRate;        // read by most modules, kernels and oscillators
extern int g_iSampleRate2;       // second copy, read by a few envelopes, equalisers and a panel
extern float g_fStepLength;      // samples per sixteenth note
extern double g_dSongPosition;   // host beat position at the start of the block
extern double g_dBeatsPerBlock;  // beats per block
extern int g_iBlockLength;       // frames of the current host call
extern int g_iTempo;             // beats per minute
extern int g_iVectorLevel;       // published by the engine when a program is selected

// Defaults until the host says otherwise: 44100 Hz and 120 BPM with its step length.
constexpr int kDefaultSampleRate = 44100;
constexpr int kDefaultTempo = 120;

// Samples per sixteenth note; a missing (zero or negative) tempo or rate counts as the default,
// so that no module divides by an unset word.
float DefaultStepLength(int sampleRate, int tempo);
// The step length and tempo as modules should use them: never zero.
float SafeStepLength();
int SafeTempo();
