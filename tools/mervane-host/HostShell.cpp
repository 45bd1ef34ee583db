/*
 * Stands in for a plug-in shell without a window: each engine callback here is logged through
 * Record with the current frame, then answered, ignored or passed on to CShellPlugin or the
 * engine. Two callbacks leave state for others to read: ForceProgramChange stores the reported
 * program, and the update calls fill a pending request that GetUpdateRequest makes current.
 */
#include "HostShell.h"
#include "IPluginEditor.h"

#include <cstdarg>
#include <cstdio>

std::string QuoteText(const char* text)
{
    // Without quotes, so a null pointer can be told from the text "null".
    if (!text) return "null";
    std::string out = "\"";
    int n = 0;
    for (const unsigned char* p = (const unsigned char*)text; *p; ++p, ++n) {
        // Counts source bytes, not output characters, so escapes can make the result longer than
        // 200.
        if (n == 200) {
            out += "...";
            break;
        }
        if (*p == '"' || *p == '\\') {
            out += '\\';
            out += char(*p);
        } else if (*p < 0x20 || *p == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", *p);
            out += hex;
        } else {
            out += char(*p);
        }
    }
    return out + "\"";
}

CHostShell::CHostShell(KShellKind kind) : CShellPlugin(kind, "mervane-host") {}

CHostShell::~CHostShell()
{
    // The engine may still call back while it shuts down; this object must be whole then.
    UnloadEngine();
}

void CHostShell::Record(const char* format, ...)
{
    // Once the log is full, calls are only counted, which bounds the memory of a long render.
    if (m_calls.size() >= size_t(kMaxRecordedCalls)) {
        ++m_uUnrecorded;
        return;
    }
    char text[512];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 511 characters.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    m_calls.push_back({m_iFrame, text});
}

const char* CHostShell::GetPluginType()
{
    const char* type = Kind() == kShellVst3 ? "VST3-Plugin" : nullptr;
    Record("GetPluginType() -> %s", QuoteText(type).c_str());
    return type;
}

KSynth_Interface* CHostShell::GetSynth()
{
    Record("GetSynth()");
    return CShellPlugin::GetSynth();
}

void CHostShell::EditorClosed()
{
    Record("EditorClosed()");
}

// Update and bank-install requests: a new request waits until the current one is served.
int32_t CHostShell::GetUpdateRequest()
{
    // The request stays current, and is returned again by later polls, until InitiateUpdate clears
    // it.
    if (m_iPendingRequest) {
        m_iCurrentRequest = m_iPendingRequest;
        m_iPendingRequest = 0;
    }
    Record("GetUpdateRequest() -> %d", int(m_iCurrentRequest));
    return m_iCurrentRequest;
}

char* CHostShell::GetBankName(int32_t index)
{
    char* name = CShellPlugin::GetBankName(index);
    Record("GetBankName(%d) -> %s", int(index), QuoteText(name).c_str());
    return name;
}

void CHostShell::UpdateDisplay()
{
    Record("UpdateDisplay()");
}

void CHostShell::ForceProgramChange(int32_t program, int32_t bank)
{
    Record("ForceProgramChange(%d, %d)", int(program), int(bank));
    m_iReportedProgram = program;
}

void CHostShell::BeginEdit(int32_t index)
{
    Record("BeginEdit(%d)", int(index));
}

void CHostShell::EndEdit(int32_t index)
{
    Record("EndEdit(%d)", int(index));
}

void CHostShell::PerformEdit(int32_t index, float normalised)
{
    Record("PerformEdit(%d, %.9g)", int(index), double(normalised));
}

bool CHostShell::ResizeVSTWindow(int32_t width, int32_t height)
{
    Record("ResizeVSTWindow(%d, %d) -> false", int(width), int(height));
    return false;   // there is no editor window to resize
}

void CHostShell::LoadPatchDir(const char* bankName)
{
    Record("LoadPatchDir(%s)", QuoteText(bankName).c_str());
    CShellPlugin::LoadPatchDir(bankName);
}

void CHostShell::InitiateUpdateCheck(bool automatic)
{
    Record("InitiateUpdateCheck(%s)", automatic ? "true" : "false");
    // Ignored while a request is being served; otherwise it replaces one that is still waiting.
    if (!m_iCurrentRequest) m_iPendingRequest = automatic ? kUpdateRequestAutomatic : kUpdateRequestUser;
}

void CHostShell::InitiateUpdate(bool any)
{
    Record("InitiateUpdate(%s)", any ? "true" : "false");
    // Clears only the current request; a waiting one is handed out at the next poll.
    m_iCurrentRequest = 0;
}

void CHostShell::InitiateBankUpdate(const char* bankName)
{
    Record("InitiateBankUpdate(%s)", QuoteText(bankName).c_str());
    if (m_iCurrentRequest) return;
    if (m_pEditor) m_pEditor->SetInstallBankName(bankName ? bankName : "");
    m_iPendingRequest = kUpdateRequestBank;
}

void CHostShell::SetBankUpdate(int32_t index, const char* text)
{
    Record("SetBankUpdate(%d, %s)", int(index), QuoteText(text).c_str());
    // Uses Synth() rather than GetSynth(), which would log a call the engine did not make.
    if (KSynth_Interface* engine = Synth()) engine->SetBankUpdate(index, text);
}
