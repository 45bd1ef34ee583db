#pragma once
// The shell-side editor object that a plug-in's editor view creates for each open editor
// (through KCreatePluginEditor) and that drives the engine's GUI. The shells themselves call
// it only for the two services below; the view uses the rest.
//
// Every editor that KCreatePluginEditor makes is entered into the registry of live editors
// (PluginEditorRegistry.h) and leaves it when it is destroyed, so that a shell handed an editor
// pointer from outside (the Audio Unit's editor property) can tell a real one from anything
// else before it ever calls through it.
class IPluginEditor {
public:
    virtual ~IPluginEditor() = default;
    // The shell is going away: the editor stops using its host services.
    virtual void DetachServer() = 0;
    // The bank to install at the next idle call (empty: fetch the list of banks); at most 127
    // characters are kept.
    virtual void SetInstallBankName(const char* name) = 0;
};
