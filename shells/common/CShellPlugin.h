#pragma once
// What the two plug-in classes share: the engine library binding and the engine's life, the
// bank table with its registration and selection, the controller filter (CMPE) and the
// audio road (KBlockLoop). The VST 3 and Audio Unit classes derive from it and implement the
// remaining host services of KServer_Interface.
//
// A plug-in whose engine could not be made stays alive but unusable: Synth() is null, the
// audio road renders silence and every operation here that needs the engine does nothing.
#include <atomic>
#include <cstddef>
#include <mutex>

#include "CMPE.h"
#include "CPatchDir.h"
#include "HostNotices.h"
#include "KBlockLoop.h"
#include "KEngineLibrary.h"
#include "KServer_Interface.h"
#include "MidiIntake.h"
#include "ShellKind.h"
#include "ShellPaths.h"

// The period of the shell's timer on the host's run loop.
constexpr int kShellTimerMs = 33;

class CShellPlugin : public KServer_Interface, public CMPE {
public:
    // who: the plug-in's name in messages ("Tessivo", "Aurelith").
    CShellPlugin(KShellKind kind, const char* who);

    // Loads the engine library and creates the engine with this object as its host services.
    // Without arguments the installed library and data folder are used (ShellPaths.h).
    // Returns false, with a line on standard error, when no engine could be made.
    bool LoadEngine(const char* libraryPath = nullptr, const char* dataFolder = nullptr);
    // Destroys the engine and closes the library (nothing when none is loaded).
    void UnloadEngine();
    KSynth_Interface* Synth() const { return m_library.Engine(); }
    const char* DataFolder() const { return m_szDataFolder; }
    KShellKind Kind() const { return m_kind; }

    // Banks.
    // Clears the table, scans the data folder's banks and returns their number.
    int ScanBanks();
    // Hands every entry of the table to the engine (KSynth_Interface::SetBankName).
    void RegisterBanks();
    // Index of the entry equal to name, -1 when absent; with out given, the entry is copied
    // there (size bytes, "" when absent) under the same look. Any thread: the editor rescans
    // the table (LoadPatchDir) while a host restores a state on another thread.
    int FindBankIndex(const char* name, char* out = nullptr, size_t size = 0) const;
    // Copies entry index (size bytes; "" outside the table); any thread.
    void CopyBankName(int index, char* out, size_t size) const;
    // Selects a bank by name in the engine and returns its index, or -1 when none was selected.
    // A name that is not in the table: the VST 3 shell selects the first bank under its own
    // name (none when the table is empty), the Audio Unit shell selects nothing.
    int SelectBank(const char* name);
    // Start-up: scan, register, select the default bank; returns the selected index or -1.
    int SelectDefaultBank(const char* name);
    // Start-up: loads program 0 of the selected bank. The VST 3 shell always loads one (of
    // bank 0 when none was selected); the Audio Unit shell only when a bank was selected.
    void LoadFirstProgram(int bankIndex);
    // The table itself, for the thread that rescans it (the main thread).
    CBankTable& Banks() { return m_banks; }

    // MIDI intake (audio thread). Queues a message at sample `offset` of the host call;
    // controller messages pass the controller filter first. False when the message was
    // consumed or dropped.
    bool QueueMessage(const KMidiMessage& msg, int offset);
    KBlockLoop& Audio() { return m_audio; }

    // Host services shared by both shells.
    KSynth_Interface* GetSynth() override { return Synth(); }
    char* GetBankName(int32_t index) override { return m_banks.Name(index); }
    // Rescans the banks, registers them and selects the named one (see SelectBank).
    void LoadPatchDir(const char* bankName) override;
    // The update and bank-install request protocol, served by the editor's idle loop: a new
    // request waits as pending until the editor collects it, and is ignored while another is
    // current.
    int32_t GetUpdateRequest() override;
    void InitiateUpdateCheck(bool automatic) override;
    void InitiateUpdate(bool any) override;
    void InitiateBankUpdate(const char* bankName) override;
    void SetBankUpdate(int32_t index, const char* text) override;
    // The bank named by the last bank request (empty: the list of installable banks), for the
    // editor that serves the request.
    const char* InstallBankName() const { return m_szInstallBank; }
    // True while a request is being served (new ones are ignored meanwhile).
    bool RequestBeingServed() const { return m_iCurrentRequest != kUpdateRequestNone; }
    // Forgets every request (plug-in start and stop).
    void ClearRequests();

    // What the host is told, and when (HostNotices.h), written once for both shells; each
    // shell reads its host tables and sends its own notices (RefreshHostTables, SendNotices).
    //
    // The engine changed the program or restored a state: the program names and the
    // parameters' names and values are read again and the host is owed their notices, sent at
    // once outside any host call, else from the shell's timer (HostIdle).
    void UpdateDisplay() override;
    // Nothing: the editor view tells the shell itself when it goes.
    void EditorClosed() override {}
    // The user edited the patch in the engine's editor: the host is told that the plug-in's
    // state changed, so that it offers to save it.
    void StateChanged();
    // The shell's timer on the host's run loop (UI thread, outside the host's calls): a table
    // the engine could not give whole is read again, and what is owed is sent. Does nothing
    // inside a host call.
    void HostIdle();
    // Owes notices (KHostNotices bits); sends them at once outside any host call.
    void OweNotices(uint32_t notices);

    // Whether the shell's timer runs on a run loop of the host's (without one, the editor's
    // timer sends what is owed).
    void SetHostRunLoop(bool offered) { m_bRunLoop = offered; }
    // The editor view's timer: without a run loop of the shell's own, what is owed goes from here.
    void EditorIdle();

protected:
    // Reads the program names and the parameters' names and values into what the host reads;
    // false, with the parameters as they were, when the engine was busy and gave no whole table.
    // Nothing to read by default.
    virtual bool RefreshHostTables() { return true; }
    // Sends these notices (KHostNotices bits) to the host now; nothing by default.
    virtual void SendNotices(uint32_t) {}
    // Whether the shell owes notices of its own beyond KHostNotices (sent by SendNotices).
    virtual bool OwesOwnNotices() { return false; }
    // Forgets what is owed (start and stop).
    void ForgetNotices();
    ~CShellPlugin();

private:
    KShellKind m_kind;
    const char* m_szWho;
    KEngineLibrary m_library;
    KBlockLoop m_audio;
    // Written by the scans, read by host threads through FindBankIndex and CopyBankName.
    mutable std::mutex m_bankLock;
    CBankTable m_banks;
    char m_szDataFolder[kShellPathSize] = {0};
    int32_t m_iPendingRequest = kUpdateRequestNone;
    int32_t m_iCurrentRequest = kUpdateRequestNone;
    char m_szInstallBank[kBankNameSize] = {0};
    // Sends what is owed, the parameters' notices once the table is whole.
    void SendOwedNotices();
    KHostNotices m_notices;
    // The parameter table still waits for a whole read (the engine was busy at the last one).
    std::atomic<bool> m_bTableStale{false};
    std::atomic<bool> m_bRunLoop{false};
};
