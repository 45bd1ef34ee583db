/*
 * Defines each thread's timing words and the readers that replace unusable values by defaults. At
 * 44100 Hz and 120 BPM a step is 44100 x 60 / 480 = 5512.5 samples.
 */
#include "HostTiming.h"

MERVANE_THREAD_WORD int g_iSampleRate = kDefaultSampleRate;
MERVANE_THREAD_WORD int g_iSampleRate2 = kDefaultSampleRate;
MERVANE_THREAD_WORD float g_fStepLength = (float)kDefaultSampleRate * 60.0f / (float)(kDefaultTempo * 4);
MERVANE_THREAD_WORD double g_dSongPosition = 0.0;
MERVANE_THREAD_WORD double g_dBeatsPerBlock = 0.0;
MERVANE_THREAD_WORD int g_iBlockLength = 0;
MERVANE_THREAD_WORD int g_iTempo = kDefaultTempo;
MERVANE_THREAD_WORD int g_iVectorLevel = 3;
MERVANE_THREAD_WORD int g_iOfflineRender = 0;

float DefaultStepLength(int sampleRate, int tempo)
{
    if (sampleRate <= 0) sampleRate = kDefaultSampleRate;
    if (tempo <= 0) tempo = kDefaultTempo;
    return (float)sampleRate * 60.0f / (float)(tempo * 4);
}

float SafeStepLength()
{
    float s = g_fStepLength;
    // NaN, zero and negative lengths fail this test and are recomputed from the thread's rate and
    // tempo.
    return (s > 0.0f && s == s) ? s : DefaultStepLength(g_iSampleRate, g_iTempo);
}

int SafeTempo()
{
    return g_iTempo > 0 ? g_iTempo : kDefaultTempo;
}
