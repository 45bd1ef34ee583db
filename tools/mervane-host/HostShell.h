#pragma once
// The headless shell of mervane-host: the plug-ins' shared shell core (engine binding, bank
// table, controller filter and block loop) with host services that write down every call the
// engine makes, and answer as a plug-in without an editor would.
#include <cstdint>
#include <string>
#include <vector>

#include "CShellPlugin.h"

struct HostServerCall {
    int64_t frame;   // output frame of the host call it came in, -1 outside rendering
    std::string text;   // name and arguments, e.g. "PerformEdit(3, 0.5)"
};

class CHostShell : public CShellPlugin {
public:
    enum { kMaxRecordedCalls = 200000 };

    explicit CHostShell(KShellKind kind);
    ~CHostShell();

    // Every call of the host services, in order (at most kMaxRecordedCalls are kept).
    const std::vector<HostServerCall>& Calls() const { return m_calls; }
    // Calls beyond the kept ones.
    uint64_t UnrecordedCalls() const { return m_uUnrecorded; }
    // Output frame that later calls are filed under (-1: not rendering).
    void SetFrame(int64_t frame) { m_iFrame = frame; }
    // Last program the engine reported with ForceProgramChange, -1 before any.
    int ReportedProgram() const { return m_iReportedProgram; }
    void ForgetReportedProgram() { m_iReportedProgram = -1; }
    // An open editor (guishot's) that serves bank installs: it is handed the bank's name.
    void SetEditor(class IPluginEditor* editor) { m_pEditor = editor; }

    // KServer_Interface.
    const char* GetPluginType() override;
    KSynth_Interface* GetSynth() override;
    void EditorClosed() override;
    int32_t GetUpdateRequest() override;
    char* GetBankName(int32_t index) override;
    void UpdateDisplay() override;
    void ForceProgramChange(int32_t program, int32_t bank) override;
    void BeginEdit(int32_t index) override;
    void EndEdit(int32_t index) override;
    void PerformEdit(int32_t index, float normalised) override;
    bool ResizeVSTWindow(int32_t width, int32_t height) override;
    void LoadPatchDir(const char* bankName) override;
    void InitiateUpdateCheck(bool automatic) override;
    void InitiateUpdate(bool any) override;
    void InitiateBankUpdate(const char* bankName) override;
    void SetBankUpdate(int32_t index, const char* text) override;

private:
    void Record(const char* format, ...) __attribute__((format(printf, 2, 3)));

    std::vector<HostServerCall> m_calls;
    uint64_t m_uUnrecorded = 0;
    int64_t m_iFrame = -1;
    int m_iReportedProgram = -1;
    int32_t m_iPendingRequest = 0;
    int32_t m_iCurrentRequest = 0;
    class IPluginEditor* m_pEditor = nullptr;
};

// A text as a quoted, escaped literal (control bytes as \xNN), at most 200 characters of it.
std::string QuoteText(const char* text);
