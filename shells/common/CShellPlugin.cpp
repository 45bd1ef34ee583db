/*
 * Joins the engine, the bank table, incoming MIDI, update requests and host notices into the
 * common part of a plug-in. LoadEngine settles the paths, loads the library and hands the engine
 * to the audio side. Banks are scanned into a table guarded by m_bankLock, registered with the
 * engine and then selected by name, in that order, so that indices agree. Notices to the host are
 * recorded first and sent at once or from a later idle call, depending on whether a host call is
 * in progress.
 */
#include "CShellPlugin.h"

#include <cstdio>
#include <cstring>

CShellPlugin::CShellPlugin(KShellKind kind, const char* who)
    : CMPE(kind), m_kind(kind), m_szWho(who ? who : "plug-in"), m_audio(kind)
{
    // A failure is reported but does not stop construction.
    if (!m_audio.Init()) std::fprintf(stderr, "%s: out of memory for the audio buffers\n", m_szWho);
}

CShellPlugin::~CShellPlugin()
{
    UnloadEngine();
}

bool CShellPlugin::LoadEngine(const char* libraryPath, const char* dataFolder)
{
    UnloadEngine();
    char library[kShellPathSize];
    bool ok = true;
    if (libraryPath) {
        // snprintf returns the length it needed, so a path that would be cut counts as a failure
        // rather than being used shortened.
        ok = std::snprintf(library, sizeof library, "%s", libraryPath) < int(sizeof library);
    } else {
        ok = ShellEngineLibraryPath(library, sizeof library);
    }
    if (ok) {
        if (dataFolder)
            ok = std::snprintf(m_szDataFolder, sizeof m_szDataFolder, "%s", dataFolder) < int(sizeof m_szDataFolder);
        else
            ok = ShellDataFolder(m_szDataFolder, sizeof m_szDataFolder);
    }
    if (!ok) {
        m_szDataFolder[0] = 0;
        std::fprintf(stderr, "%s: no usable data folder (is HOME set?); the plug-in stays silent\n", m_szWho);
        return false;
    }
    KSynth_Interface* engine = m_library.Load(library, this, m_szDataFolder, m_szWho);
    // A failed load passes null on, leaving the audio side without an engine.
    m_audio.SetEngine(engine);
    return engine != nullptr;
}

void CShellPlugin::UnloadEngine()
{
    // The audio side lets go of the engine before the library that provides it is unloaded.
    m_audio.SetEngine(nullptr);
    m_library.Unload();
}

int CShellPlugin::ScanBanks()
{
    std::lock_guard<std::mutex> hold(m_bankLock);
    return m_banks.Scan(m_szDataFolder);
}

int CShellPlugin::FindBankIndex(const char* name, char* out, size_t size) const
{
    std::lock_guard<std::mutex> hold(m_bankLock);
    const int index = m_banks.Find(name);
    // The name is copied while the lock is held, because a rescan may overwrite the entry as soon
    // as it is released. An unknown name gives an empty text and -1.
    if (out && size) std::snprintf(out, size, "%s", index >= 0 ? m_banks.Name(index) : "");
    return index;
}

void CShellPlugin::CopyBankName(int index, char* out, size_t size) const
{
    if (!out || !size) return;
    std::lock_guard<std::mutex> hold(m_bankLock);
    std::snprintf(out, size, "%s", index >= 0 && index < m_banks.Count() ? m_banks.Name(index) : "");
}

void CShellPlugin::RegisterBanks()
{
    KSynth_Interface* engine = Synth();
    if (!engine) return;
    char names[kMaxBanks][kBankNameSize];
    int count = 0;
    {
        // The lock covers just the copying. The mutex is not recursive, so an engine that called
        // back into the bank methods during SetBankName would deadlock if it were still held.
        std::lock_guard<std::mutex> hold(m_bankLock);
        count = m_banks.Count();
        for (int i = 0; i < count; ++i) std::snprintf(names[i], kBankNameSize, "%s", m_banks.Name(i));
    }
    for (int i = 0; i < count; ++i) engine->SetBankName(i, names[i]);
}

int CShellPlugin::SelectBank(const char* name)
{
    KSynth_Interface* engine = Synth();
    if (!engine || !name) return -1;
    // The engine is called with a copy, outside the table's lock.
    char entry[kBankNameSize];
    int index = FindBankIndex(name, entry, sizeof entry);
    // The VST 3 shell falls back to the first bank for an unknown name; the Audio Unit shell loads
    // nothing and returns -1. With an empty table the copied entry is empty, so the VST 3 shell
    // returns -1 as well.
    if (index < 0 && m_kind == kShellVst3) {
        CopyBankName(0, entry, sizeof entry);
        if (entry[0]) index = 0;
    }
    if (index >= 0) engine->LoadPatchDir(index, entry);
    return index;
}

int CShellPlugin::SelectDefaultBank(const char* name)
{
    ScanBanks();
    RegisterBanks();
    return SelectBank(name);
}

void CShellPlugin::LoadFirstProgram(int bankIndex)
{
    KSynth_Interface* engine = Synth();
    if (!engine) return;
    // With a negative index the VST 3 shell still loads program 0 of bank 0, matching the fallback
    // in SelectBank, while the Audio Unit shell loads no program.
    if (bankIndex >= 0)
        engine->LoadProgram(bankIndex, 0);
    else if (m_kind == kShellVst3)
        engine->LoadProgram(0, 0);
}

void CShellPlugin::LoadPatchDir(const char* bankName)
{
    // The name may be one of the table's own entries, which the rescan overwrites.
    char name[kBankNameSize];
    std::snprintf(name, sizeof name, "%s", bankName ? bankName : "");
    ScanBanks();
    RegisterBanks();
    SelectBank(name);
}

bool CShellPlugin::QueueMessage(const KMidiMessage& msg, int offset)
{
    // Controller messages pass through the RPN filter before they can be queued: status 0xB1 is
    // filtered as channel 1. A false result therefore also covers a message the filter consumed,
    // not just one that AddMidiEvent turned down.
    if ((msg.status & 0xF0) == 0xB0) {
        const uint8_t bytes[3] = {msg.status, msg.data1, msg.data2};
        if (ProcessRPN(bytes, msg.status & 0x0F, Synth())) return false;
    }
    return m_audio.AddMidiEvent(msg.data1, msg.data2, offset, msg.status);
}

int32_t CShellPlugin::GetUpdateRequest()
{
    // A pending request becomes current on the first poll, and later polls repeat it until
    // InitiateUpdate or ClearRequests resets it.
    if (m_iPendingRequest != kUpdateRequestNone) {
        m_iCurrentRequest = m_iPendingRequest;
        m_iPendingRequest = kUpdateRequestNone;
    }
    return m_iCurrentRequest;
}

void CShellPlugin::InitiateUpdateCheck(bool automatic)
{
    // A request already picked up blocks new ones; one still pending is replaced by the newer.
    if (m_iCurrentRequest != kUpdateRequestNone) return;
    m_iPendingRequest = automatic ? kUpdateRequestAutomatic : kUpdateRequestUser;
}

void CShellPlugin::InitiateUpdate(bool)
{
    m_iCurrentRequest = kUpdateRequestNone;
}

void CShellPlugin::InitiateBankUpdate(const char* bankName)
{
    // Checked before the name is stored, so a refused call leaves the bank name of the request in
    // progress intact.
    if (m_iCurrentRequest != kUpdateRequestNone) return;
    std::snprintf(m_szInstallBank, sizeof m_szInstallBank, "%s", bankName ? bankName : "");
    m_iPendingRequest = kUpdateRequestBank;
}

void CShellPlugin::SetBankUpdate(int32_t index, const char* text)
{
    if (KSynth_Interface* engine = Synth()) engine->SetBankUpdate(index, text ? text : "");
}

void CShellPlugin::ClearRequests()
{
    m_iPendingRequest = m_iCurrentRequest = kUpdateRequestNone;
    m_szInstallBank[0] = 0;
}

// ---- what the host is told ----

void CShellPlugin::UpdateDisplay()
{
    // Only a whole table replaces the one the host reads; the parameters' notices wait for it.
    m_bTableStale = !RefreshHostTables();
    OweNotices(KHostNotices::kDisplay);
}

void CShellPlugin::StateChanged()
{
    OweNotices(KHostNotices::kStateChanged);
}

void CShellPlugin::OweNotices(uint32_t notices)
{
    // Recorded before the test, so a notice raised inside a host call is not lost: HostIdle sends
    // it later.
    m_notices.Owe(notices);
    if (!KHostCall::Inside()) SendOwedNotices();
}

void CShellPlugin::HostIdle()
{
    if (KHostCall::Inside()) return;
    if (!m_notices.Owed() && !m_bTableStale.load() && !OwesOwnNotices()) return;
    // The refresh comes before sending, so that a success releases the display notices in this
    // same pass. After a failure the table stays stale and the next idle call tries again.
    if (m_bTableStale.load() && RefreshHostTables()) m_bTableStale = false;
    SendOwedNotices();
}

void CShellPlugin::EditorIdle()
{
    // The editor's idle stands in for the run loop's when there is none.
    if (!m_bRunLoop.load()) HostIdle();
}

void CShellPlugin::SendOwedNotices()
{
    // The parameters' notices wait for a whole table; the dirty state never does.
    const uint32_t mask = m_bTableStale.load() ? uint32_t(KHostNotices::kStateChanged)
                                               : KHostNotices::kDisplay | KHostNotices::kStateChanged;
    SendNotices(m_notices.Take(mask));
}

void CShellPlugin::ForgetNotices()
{
    m_notices.Forget();
    // Without this, HostIdle would go on trying to refresh the table after the notices were
    // dropped.
    m_bTableStale = false;
}
