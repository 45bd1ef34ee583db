#pragma once
// The update check and the bank download of the plug-ins, on libcurl.
//
// The service's address is the setting "UpdateServer" (default "https://velmora.example"):
// https, certificates verified; plain http only for a loopback address (a local test server).
// The update check and the bank list each have one deadline of 10 s in all (name lookup,
// every redirect hop and the body). The update check runs on a thread of its own: an
// automatic one returns at once and its result is shown at a later idle call; so does one the
// user asked for where the editor's run-loop handler asks (KUpdateServices::served), and
// elsewhere it waits for it, the editor repainting meanwhile (KUpdateServices::wait). The bank
// list is fetched synchronously. A bank archive arrives through a curl multi handle that the
// editor's idle call drives (UpdateServiceIdle), so the editor keeps running while it
// downloads; one that averages under 1 KB/s over 30 s is ended. Redirects: at most 3, each to
// the configured scheme, host and port only.
//
// Alerts, opening the download page and the progress window go through the functions the
// editor view hands over (UpdateSetServices); without them nothing is shown. The two questions
// (the update offer, the bank install) may be answered later (KUpdateServices::ask): the
// service goes on from the answer with what it kept, and a question whose editor closed
// meanwhile does nothing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class KServer_Interface;

// The functions the editor view lends the service. Any may be null.
struct KUpdateServices {
    // 1000 + index of the pressed button; buttons end with a null pointer.
    int (*alert)(const char* title, const char* text, const char** buttons, int style) = nullptr;
    // Opens a web page in the user's browser; true when the browser was started.
    bool (*openUrl)(const char* url) = nullptr;
    // The progress window: opened with its text, shown at a fraction 0 ... 1, closed.
    void* (*progressOpen)(const char* text) = nullptr;
    void (*progressSet)(void* window, double fraction) = nullptr;
    void (*progressClose)(void* window) = nullptr;
    // Keeps the editor running (painting, idle) until done(context) is true or the editor
    // goes away. Null: the caller simply waits.
    void (*wait)(bool (*done)(void* context), void* context) = nullptr;
    // Asks a question: kUpdateAskPending when it is shown and its answer comes later through
    // answered(choice, context) (1000 + index of the pressed button; -1 when the editor went
    // first), else the answer given in the call (as alert gives it), answered not called.
    // Null: alert asks.
    int (*ask)(const char* title, const char* text, const char** buttons, void (*answered)(int choice, void* context),
               void* context) = nullptr;
    // True while the editor's run-loop handler runs on the calling thread: a check the user
    // asked for then returns at once and is shown at a later idle call. Null: false.
    bool (*served)() = nullptr;
};
constexpr int kUpdateAskPending = -2;
void UpdateSetServices(const KUpdateServices& services);
const KUpdateServices& UpdateGetServices();

// The shells' App functions of the editor (IPluginEditor.h).
void AppUpdateCheck(const char* version, const char* name, const char* id, int automatic);
int AppBankInstall(char* list, const char* name, const char* id, KServer_Interface* server);

// Drives a running bank download; the editor's idle call runs it on every tick.
void UpdateServiceIdle();
// True while a bank download runs.
bool UpdateServiceBusy();
// Stops a running download of that server's editor (its editor closes): nothing is installed,
// and a bank install it still asks about does nothing when answered.
// A running update check is stopped too and its thread joined (the wait is bounded by the
// check's deadline), so no thread of the plug-in outlives its editors.
void UpdateServiceAbort(KServer_Interface* server);
// True while an update check runs on its thread or waits to be shown.
bool UpdateCheckBusy();
// Fraction of the running download received (0 ... 1; 0 while the length is unknown).
double UpdateServiceProgress();

// The data folder whose settings file and "Patches/" the service uses; empty (the default):
// the plug-ins' data folder (ShellPaths.h).
void UpdateSetDataFolder(const std::string& folder);

// Removes what downloads killed while writing left in "Patches/" of the data folder: regular
// files named ".download-XXXXXX" that no running install holds locked; and what saves killed
// while writing left there and in the bank folders directly in it (not those reached through a
// link): the stale temporary files of the engine's atomic writer (StaleTempFiles.h). Nothing
// else there is touched, and no link is followed. Called when an editor opens and before every
// download.
void UpdateRemoveStaleDownloads();

// Opens a page with xdg-open (no shell), waiting at most kOpenerWaitMs for it: true when it
// ended with status 0 within that time or still runs (without a desktop session it runs the
// browser in the foreground). One still running is reaped by a later call, by
// UpdateReapOpeners or by the idle call (UpdateServiceIdle); at most 8 run at a time.
bool UpdateOpenUrlWithXdg(const char* url);
// Reaps the openers that ended, without waiting.
void UpdateReapOpeners();

// ---------------------------------------------------------------------------------------
// The parts, for the tests and the fuzz target.

constexpr const char* kUpdateDefaultServer = "https://velmora.example";
constexpr size_t kUpdateReplyMax = 1024;   // an update reply is cut here, and the message
constexpr size_t kUpdateNoteMax = 256;   // one formatted change note
constexpr size_t kUpdateListMax = 4095;   // the bank list handed to the engine
constexpr size_t kBankNameMax = 63;   // characters of a bank name
constexpr size_t kBankArchiveMax = 64u * 1024u * 1024u;   // bytes of a bank archive
constexpr int kUpdateMaxRedirects = 3;
constexpr long kUpdateFetchDeadlineMs = 10000;   // an update check or bank list in all
constexpr int kOpenerWaitMs = 200;   // the wait for xdg-open to hand a page over
// A bank download ends when it averages under this over the window (a stalled transfer).
constexpr double kBankStallWindowSeconds = 30;
constexpr double kBankStallFloorBytesPerSecond = 1024;

// Tells a transfer too slow to go on: false until a whole window has passed, then true
// whenever the bytes of the last window (measured from samples at least window / 32 apart)
// averaged under the floor.
class KTransferFloor {
public:
    KTransferFloor(double windowSeconds = kBankStallWindowSeconds,
                   double floorBytesPerSecond = kBankStallFloorBytesPerSecond);
    void Start(double now);
    // `total`: the bytes received so far; `now` in seconds on any steady clock.
    bool TooSlow(double now, uint64_t total);
    double Window() const { return m_window; }

private:
    struct Sample {
        double time;
        uint64_t total;
    };
    double m_window, m_floor;
    std::vector<Sample> m_samples;
};
// The window the bank download uses (tests only: a short one); 0 or less: the default.
void UpdateSetStallWindowForTests(double seconds);

// RFC 3986 percent-encoding of one query value (everything but the unreserved set).
std::string UpdatePercentEncode(const std::string& value);

// The service address from settings text ("UpdateServer"), checked: "https://host[:port]"
// (or "http://" with a loopback host), a trailing '/' dropped; the default otherwise.
std::string UpdateServerFromSettings(const char* text, size_t size);
// The same from the settings file of the data folder.
std::string UpdateServerAddress();
// True when the address is a loopback one (127.0.0.0/8, "localhost", "[::1]").
bool UpdateServerIsLoopback(const std::string& server);
// True when url lies on the server: the same scheme, host and port, then '/' or nothing.
bool UpdateUrlOnServer(const std::string& url, const std::string& server);

// The request paths (query values encoded each alone).
std::string UpdateCheckPath(const char* id, const char* version, bool automatic);
std::string UpdatePagePath(const char* name, const char* id);
std::string UpdateBankPath(const char* bank, const char* name, const char* id);

// An update reply: the latest version (digits, one '.', digits; at most 9 characters) and
// the change notes (lines after the first that do not begin with '#'). False for anything
// else. The reply is read up to kUpdateReplyMax bytes.
struct KUpdateReply {
    std::string version;
    std::vector<std::string> notes;
};
bool UpdateParseReply(const char* body, size_t size, KUpdateReply& out);
// v x 1000 + 0.5 in single precision, truncated.
int UpdateVersionValue(const char* version);
// The alert text offering the update (at most kUpdateReplyMax - 1 characters).
std::string UpdateOfferText(const KUpdateReply& reply, const char* installed);
std::string UpdateUpToDateText(const char* installed);

// A bank name the service may offer: 1 ... 63 printable ASCII characters, no '/', '\\',
// no leading '.'.
bool UpdateBankNameValid(const char* name);
// A bank list reply: printable text without '<' (false otherwise). The names that are not
// valid are dropped; the kept ones each end with ','; cut at kUpdateListMax characters at
// a name's end.
bool UpdateParseBankList(const char* body, size_t size, std::string& out);
// The archive bytes hold a bank: a zip whose every entry lies under "<bank>/" (no "..", no
// absolute or backslash path) and extracts. False with nothing else done otherwise.
bool UpdateBankArchiveValid(const void* bytes, size_t size, const char* bank);
// Writes the archive as "<patches>/<bank>.zip": a temporary file beside it, synced, renamed.
// 0 when done; 1 when the temporary file cannot be made; 2 when writing or renaming fails
// (the temporary file is removed).
int UpdateWriteBankArchive(const std::string& patches, const char* bank, const void* bytes, size_t size);

// The same two jobs in steps, so that no idle tick does a whole archive at once. Each Step
// does about `budget` bytes of work and tells whether the job still runs.
//
// The check: every entry is unpacked into a small window that is used again and again, its
// bytes dropped; the result is the one UpdateBankArchiveValid gives. The caller keeps the
// archive bytes alive until the check is over.
class KBankArchiveCheck {
public:
    enum State { kRunning, kPassed, kFailed };
    KBankArchiveCheck();
    ~KBankArchiveCheck();
    KBankArchiveCheck(const KBankArchiveCheck&) = delete;
    KBankArchiveCheck& operator=(const KBankArchiveCheck&) = delete;
    State Begin(const void* bytes, size_t size, const char* bank);
    State Step(size_t budget);
    State GetState() const { return m_state; }

private:
    struct Work;
    State Finish(bool passed);
    std::unique_ptr<Work> m_work;
    State m_state = kFailed;
};

// The write: Begin makes the temporary file, Step writes a part of the bytes each time (its
// write-back already started), then waits for a part to reach the disk each time, then syncs
// and renames. Begin and Step give -1
// while it runs, else UpdateWriteBankArchive's result. Destroyed unfinished (the editor
// closed), it removes the temporary file. The caller keeps the bytes alive meanwhile.
class KBankArchiveWriter {
public:
    KBankArchiveWriter() = default;
    ~KBankArchiveWriter();
    KBankArchiveWriter(const KBankArchiveWriter&) = delete;
    KBankArchiveWriter& operator=(const KBankArchiveWriter&) = delete;
    int Begin(const std::string& patches, const char* bank, const void* bytes, size_t size);
    int Step(size_t budget);
    // All bytes are written; the steps left wait for them to reach the disk, then rename.
    bool Syncing() const { return m_fd >= 0 && m_done == m_size; }

    // The bytes one step waits for on their way to the disk.
    static constexpr size_t kSyncPart = 2u * 1024u * 1024u;

private:
    int Fail();
    int m_fd = -1;
    int m_result = 2;
    std::string m_temp, m_target;
    const unsigned char* m_bytes = nullptr;
    size_t m_size = 0, m_done = 0, m_synced = 0;
};

// The work of an idle tick on a bank download: shares of this many bytes (taken from the
// transfer, checked or written), one after another until the tick has run kBankTickMs
// milliseconds, and kBankTickShares shares at most.
constexpr size_t kBankTickShare = 128u * 1024u;
constexpr double kBankTickMs = 1.5;
constexpr int kBankTickShares = 32;
