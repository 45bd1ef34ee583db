#pragma once
// The list of engine objects of the process (at most 100), shared by every engine.
class KSynth;

constexpr int kMaxEngineInstances = 100;

extern KSynth* g_pEngineInstances[kMaxEngineInstances];
extern int g_iEngineInstanceCount;

// Appends an engine; false when the list is full (the caller refuses to start that engine).
bool AddEngineInstance(KSynth* engine);
// Removes an engine; the later ones move down.
void RemoveEngineInstance(KSynth* engine);
void ClearEngineInstances();
