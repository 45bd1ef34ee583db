#pragma once
// The live editors of this plug-in binary: KCreatePluginEditor registers each editor it makes,
// the editor unregisters itself when it is destroyed. Shells check a pointer they were handed
// against it before they keep or use it. Thread-safe; main thread in practice.
class IPluginEditor;

enum { kMaxLiveEditors = 64 };

// False when the registry is full (the editor then cannot be attached to a shell).
bool RegisterPluginEditor(IPluginEditor* editor);
void UnregisterPluginEditor(IPluginEditor* editor);
// True when pointer is an editor that is registered now.
bool IsLivePluginEditor(const void* pointer);
