#pragma once
// The host services a plug-in shell offers the engine and its editor. Each shell implements
// it once and hands a pointer to that part of itself to CreateSynth; the engine keeps it for
// its whole life. The engine library and the shells are built apart, so the order of the
// operations is a binary contract: never insert, remove or reorder one. No virtual
// destructor; the destructor is protected so that the engine cannot delete its shell.
#include <cstdint>

class KSynth_Interface;

// Number of operations in the table of KServer_Interface.
constexpr int kServerInterfaceSlots = 16;

// Update-check and bank-install request codes (GetUpdateRequest).
enum {
    kUpdateRequestNone = 0,
    kUpdateRequestUser = 1,   // update check asked for by the user
    kUpdateRequestAutomatic = 2,   // update check at start-up
    kUpdateRequestBank = 3,   // bank list or bank install
};

class KServer_Interface {
public:
    // Plug-in format text; null unless a shell says otherwise.
    virtual const char* GetPluginType() { return nullptr; }   // 0
    virtual KSynth_Interface* GetSynth() = 0;   // 1
    virtual void EditorClosed() = 0;   // 2
    virtual int32_t GetUpdateRequest() = 0;   // 3
    virtual char* GetBankName(int32_t index) = 0;   // 4
    virtual void UpdateDisplay() = 0;   // 5
    virtual void ForceProgramChange(int32_t program, int32_t bank) = 0;   // 6
    virtual void BeginEdit(int32_t index) = 0;   // 7
    virtual void EndEdit(int32_t index) = 0;   // 8
    virtual void PerformEdit(int32_t index, float normalised) = 0;   // 9
    virtual bool ResizeVSTWindow(int32_t width, int32_t height) = 0;   // 10
    virtual void LoadPatchDir(const char* bankName) = 0;   // 11
    virtual void InitiateUpdateCheck(bool automatic) = 0;   // 12
    virtual void InitiateUpdate(bool any) = 0;   // 13
    virtual void InitiateBankUpdate(const char* bankName) = 0;   // 14
    virtual void SetBankUpdate(int32_t index, const char* text) = 0;   // 15

protected:
    ~KServer_Interface() = default;
};
