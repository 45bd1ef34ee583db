/*
 * Holds the shared timing words at their defaults until they are overwritten, and offers step
 * length and tempo getters that fall back when a word is unusable.
 */
#include "HostTiming.h"

int g_iSampleRate = kDefaultSampleRate;
int g_iSampleRate2 = kDefaultSampleRate;
float g_fStepLength = (float)kDefaultSampleRate * 60.0f / (float)(kDefaultTempo * 4);
double g_dSongPosition = 0.0;
double g_dBeatsPerBlock = 0.0;
int g_iBlockLength = 0;
int g_iTempo = kDefaultTempo;
int g_iVectorLevel = 3;

float DefaultStepLength(int sampleRate, int tempo) {
    if (sampleRate <= 0) sampleRate = kDefaultSampleRate;
    if (tempo <= 0) tempo = kDefaultTempo;
    // At the defaults, 44100 * 60 / 480 gives 5512.5 samples.
    return (float)sampleRate * 60.0f / (float)(tempo * 4);
}

float SafeStepLength() {
    float s = g_fStepLength;
    // s == s fails only for NaN.
    return (s > 0.0f && s == s) ? s : DefaultStepLength(g_iSampleRate, g_iTempo);
}

int SafeTempo() { return g_iTempo > 0 ? g_iTempo : kDefaultTempo; }
