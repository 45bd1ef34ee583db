/*
 * Routes messages, debug output and file dialogs to the shell's callbacks or to the standard
 * streams. Threads that render, and for message boxes also threads inside a load, do not wait for
 * a dialog: their text goes into fixed queues that the show functions empty later. Each queue
 * entry is claimed and published through its atomic state, so queueing takes no mutex. Dialogs
 * that are up are counted per instance, so that callers can ask whether one is open.
 */
#include "MsgBox.h"

#include <atomic>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

const char* const kMsgBoxTitle = "Aurelith Modular";

static std::atomic<MsgBoxCallback> s_msgBox{nullptr};
static std::atomic<FileDialogCallback> s_openDialog{nullptr};
static std::atomic<FileDialogCallback> s_saveDialog{nullptr};
static std::atomic<OwnFilePanelFn> s_ownPanel{nullptr};

void MsgBoxSetCallback(MsgBoxCallback cb)
{
    s_msgBox.store(cb);
}
void SetOpenFileDialogCallback(FileDialogCallback cb)
{
    s_openDialog.store(cb);
}
void SetSaveFileDialogCallback(FileDialogCallback cb)
{
    s_saveDialog.store(cb);
}
void SetOwnFilePanel(OwnFilePanelFn fn)
{
    s_ownPanel.store(fn);
}
FileDialogCallback OpenFileDialogCallback()
{
    return s_openDialog.load();
}
FileDialogCallback SaveFileDialogCallback()
{
    return s_saveDialog.load();
}
OwnFilePanelFn OwnFilePanel()
{
    return s_ownPanel.load();
}

// Without a shell callback a plain message goes to standard error: this platform has no
// system alert an engine library could raise by itself.
static int FallbackAlert(const char* text)
{
    std::fprintf(stderr, "%s: %s\n", kMsgBoxTitle, text);
    std::fflush(stderr);
    return 0;
}

namespace {

// Per-thread counters need no atomics, but a scope or hold has to end on the thread that began it.
thread_local int t_audioDepth = 0;
thread_local int t_holdDepth = 0;   // loads running on this thread

// One waiting text: state 0 free, 1 being written, 2 ready to show or write out.
template <size_t Size>
struct QueuedEntry {
    std::atomic<int> state{0};
    // Entries are reused in slot order, so this number, not the position, tells which text came
    // first.
    uint64_t seq = 0;
    char text[Size];
};

// The entries of a queue that are ready.
template <class Queue>
int ReadyCount(const Queue& queue)
{
    int n = 0;
    for (const auto& q : queue)
        if (q.state.load() == 2) ++n;
    return n;
}

// The ready entry of a queue that was queued first, or null.
template <size_t Size, size_t N>
QueuedEntry<Size>* OldestReady(QueuedEntry<Size> (&queue)[N])
{
    QueuedEntry<Size>* oldest = nullptr;
    for (QueuedEntry<Size>& q : queue)
        if (q.state.load() == 2 && (!oldest || q.seq < oldest->seq)) oldest = &q;
    return oldest;
}

using QueuedText = QueuedEntry<2048>;
QueuedText s_queue[kMsgBoxQueueSize];
std::atomic<uint64_t> s_queueSeq{0};
std::atomic<unsigned> s_queueDropped{0};
std::atomic<bool> s_showing{false};

void QueueText(const char* text)
{
    // A text that is already waiting is not queued twice, and the repeat does not count as
    // dropped.
    for (QueuedText& q : s_queue)
        if (q.state.load() == 2 && std::strcmp(q.text, text) == 0) return;
    for (QueuedText& q : s_queue) {
        int expected = 0;
        if (!q.state.compare_exchange_strong(expected, 1)) continue;
        std::snprintf(q.text, sizeof q.text, "%s", text);
        q.seq = s_queueSeq.fetch_add(1);
        // Ready is stored last, so a reader that sees state 2 finds the text and its number
        // complete.
        q.state.store(2);
        return;
    }
    s_queueDropped.fetch_add(1);
}

using QueuedDebugText = QueuedEntry<kDebugTextSize>;
QueuedDebugText s_debugQueue[kDebugQueueSize];
std::atomic<uint64_t> s_debugSeq{0};
std::atomic<unsigned> s_debugDropped{0};   // since the process started
std::atomic<unsigned> s_debugDroppedUnreported{0};   // since the queue was last written out

// The mutex is built at first use, so printing also works from static constructors that run before
// this file's own.
std::mutex& DebugLock()
{
    static std::mutex lock;
    return lock;
}

void QueueDebugText(const char* format, va_list ap)
{
    for (QueuedDebugText& q : s_debugQueue) {
        int expected = 0;
        // Claiming an entry by a swap lets several audio threads queue at once without waiting for
        // the lock that guards stdout.
        if (!q.state.compare_exchange_strong(expected, 1)) continue;
        q.text[0] = 0;
        if (format) std::vsnprintf(q.text, sizeof q.text, format, ap);
        q.seq = s_debugSeq.fetch_add(1);
        q.state.store(2);
        return;
    }
    s_debugDropped.fetch_add(1);
    s_debugDroppedUnreported.fetch_add(1);
}

}   // namespace

KAudioThreadScope::KAudioThreadScope()
{
    ++t_audioDepth;
}
KAudioThreadScope::~KAudioThreadScope()
{
    --t_audioDepth;
}

bool MsgBoxOnAudioThread()
{
    return t_audioDepth > 0;
}

void MsgBoxHoldBegin()
{
    ++t_holdDepth;
}

void MsgBoxHoldEnd()
{
    // An end without a begin is ignored; a negative depth would cancel out the next hold.
    if (t_holdDepth > 0) --t_holdDepth;
}

bool MsgBoxHeld()
{
    return MsgBoxOnAudioThread() || t_holdDepth > 0;
}

int MsgBoxQueuedCount()
{
    return ReadyCount(s_queue);
}

unsigned MsgBoxDroppedCount()
{
    return s_queueDropped.load();
}

int MsgBoxShowQueued()
{
    DebugPrintShowQueued();
    // The audio test comes first, so a rendering thread leaves the flag alone. The flag also turns
    // away a nested call, such as one from an idle that runs while a queued message is being
    // shown.
    if (MsgBoxOnAudioThread() || s_showing.exchange(true)) return 0;
    int shown = 0;
    for (;;) {
        QueuedText* oldest = OldestReady(s_queue);
        if (!oldest) break;
        char text[sizeof oldest->text];
        std::memcpy(text, oldest->text, sizeof text);
        // The entry is freed before the message is shown, so its slot can take a new text while
        // the dialog is up.
        oldest->state.store(0);
        // The text is passed as an argument, so percent signs in it are not read as formats.
        MsgBox(MB_OK, "%s", text);
        ++shown;
    }
    s_showing.store(false);
    return shown;
}

namespace {

// The dialogs up, by instance (null: every instance); few entries, one per instance with one up.
struct ModalCount {
    const void* instance;
    int depth;
};
std::mutex& ModalLock()
{
    static std::mutex lock;
    return lock;
}
std::vector<ModalCount>& ModalCounts()
{
    static std::vector<ModalCount> counts;
    return counts;
}

}   // namespace

int MsgBoxModalDepth(const void* instance)
{
    std::lock_guard<std::mutex> guard(ModalLock());
    int depth = 0;
    // Entries with a null instance count for every instance. With one dialog up for A and one for
    // null, A gets 2, while B and null get 1.
    for (const ModalCount& c : ModalCounts())
        if (c.instance == instance || c.instance == nullptr) depth += c.depth;
    return depth;
}

KModalScope::KModalScope(const void* instance) : m_pInstance(instance)
{
    std::lock_guard<std::mutex> guard(ModalLock());
    for (ModalCount& c : ModalCounts())
        if (c.instance == instance) {
            ++c.depth;
            return;
        }
    ModalCounts().push_back({instance, 1});
}

KModalScope::~KModalScope()
{
    std::lock_guard<std::mutex> guard(ModalLock());
    std::vector<ModalCount>& counts = ModalCounts();
    for (size_t i = 0; i < counts.size(); ++i)
        if (counts[i].instance == m_pInstance) {
            // The index is no longer valid after the erase, so the loop must end here.
            if (--counts[i].depth <= 0) counts.erase(counts.begin() + long(i));
            return;
        }
}

int MsgBox(unsigned type, const char* format, ...)
{
    char text[2048];
    va_list ap;
    va_start(ap, format);
    int len = 0;
    text[0] = 0;
    if (format) len = std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (len < 0) {
        text[0] = 0;
        len = 0;
    }
    // vsnprintf returns the length the whole text needs: 3000 characters are cut to 2047 and the
    // length follows.
    if (len > (int)sizeof text - 1) len = (int)sizeof text - 1;

    static const char* const ok[] = {"OK", nullptr};
    static const char* const yesNo[] = {"Yes", "No", nullptr};
    static const char* const okCancel[] = {"OK", "Cancel", nullptr};
    if (type <= MB_OKCANCEL && (MsgBoxOnAudioThread() || t_holdDepth > 0)) {
        // Never block the render or a load: the editor's idle shows the text later.
        QueueText(text);
        // The caller gets its answer at once, and a queued question counts as declined; the later
        // display is a plain OK message whose answer reaches nobody.
        return type == MB_OK ? IDOK : type == MB_YESNO ? IDNO : IDCANCEL;
    }
    // Loaded once, so the null test and the call use the same pointer even if the shell changes
    // the callback meanwhile.
    MsgBoxCallback cb = s_msgBox.load();
    // A null instance makes this dialog count for every engine until the function returns.
    KModalScope modal(nullptr);
    switch (type) {
    case MB_OK:
        // The subtraction maps the shell's button number to the result: 1000 gives 1 here and 6 in
        // the Yes/No case, 1001 gives 2 and 7.
        if (cb) return cb(kMsgBoxTitle, text, const_cast<const char**>(ok), 0) - 999;
        return FallbackAlert(text);
    case MB_YESNO:
        // No dialog to ask in: the question is printed and answered "No", the safe choice.
        if (cb) return cb(kMsgBoxTitle, text, const_cast<const char**>(yesNo), 0) - 994;
        FallbackAlert(text);
        return IDNO;
    case MB_OKCANCEL:
        if (cb) return cb(kMsgBoxTitle, text, const_cast<const char**>(okCancel), 0) - 999;
        FallbackAlert(text);
        return IDCANCEL;
    default: return len;
    }
}

void DebugPrint(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    if (MsgBoxOnAudioThread()) {
        QueueDebugText(format, ap);
        va_end(ap);
        return;
    }
    static char buffer[4096];
    // The buffer is shared by all threads, so the lock must be held from the formatting until the
    // text is written.
    std::lock_guard<std::mutex> guard(DebugLock());
    buffer[0] = 0;
    if (format) std::vsnprintf(buffer, sizeof buffer, format, ap);
    va_end(ap);
    std::fputs(buffer, stdout);
}

int DebugPrintShowQueued()
{
    if (MsgBoxOnAudioThread()) return 0;
    std::lock_guard<std::mutex> guard(DebugLock());
    int written = 0;
    for (;;) {
        QueuedDebugText* oldest = OldestReady(s_debugQueue);
        if (!oldest) break;
        std::fputs(oldest->text, stdout);
        // Printing happens straight from the entry, so it is freed only afterwards; a rendering
        // thread could otherwise overwrite the text.
        oldest->state.store(0);
        ++written;
    }
    // The exchange reads and resets in one step, so a drop that happens meanwhile goes into the
    // next report and is not lost.
    const unsigned dropped = s_debugDroppedUnreported.exchange(0);
    if (dropped)
        std::printf("%u debug report%s dropped while rendering: the queue was full\n", dropped,
                    dropped == 1 ? "" : "s");
    if (written || dropped) std::fflush(stdout);
    return written;
}

int DebugPrintQueuedCount()
{
    return ReadyCount(s_debugQueue);
}

unsigned DebugPrintDroppedCount()
{
    return s_debugDropped.load();
}

CFileDialog::CFileDialog(void*, void*)
{
    m_szPath[0] = 0;
}
CFileDialog::~CFileDialog() {}

namespace {

// One open or save dialog: the start folder when none is set, the shell's dialog, the engine's
// own panel when the shell has no chooser, and the folder kept for next time.
bool RunFileDialog(bool save, FileDialogCallback cb, char* path, size_t size, char* typesOrName, char* ext, char* title)
{
    KModalScope modal(nullptr);
    // An empty path means that no start folder was set; the one for this extension is filled in.
    if (!path[0]) FileDialogStartFolder(ext, path, size);
    if (!cb) return false;
    int answer = cb(path, typesOrName, ext, title);
    if (answer == kFileDialogOwnPanel) {
        const OwnFilePanelFn own = s_ownPanel.load();
        // The shared argument holds the type list when opening and the default name when saving,
        // so it goes to a different parameter in each case. Without an own panel the answer is 0,
        // the same as a cancelled dialog.
        answer =
            own ? own(save, path, size, save ? nullptr : typesOrName, ext, save ? typesOrName : nullptr, title, cb) : 0;
    }
    if (answer <= 0) return false;
    path[size - 1] = 0;
    // Reached only after an accepted dialog, so cancelling keeps the folder remembered before.
    FileDialogRememberFolder(ext, path);
    return true;
}

}   // namespace

bool CFileDialog::FileOpenDlg(char* types, char* defaultExt, char* title, bool)
{
    return RunFileDialog(false, s_openDialog.load(), m_szPath, sizeof m_szPath, types, defaultExt, title);
}

bool CFileDialog::FileSaveDlg(char*, char* defaultName, char*, char* defaultExt, char* title)
{
    return RunFileDialog(true, s_saveDialog.load(), m_szPath, sizeof m_szPath, defaultName, defaultExt, title);
}

// Makes a name printable on one line by writing control bytes as hex escapes: a line feed becomes
// the four characters \x0A. Null gives an empty text, and bytes from 0x80 up pass unchanged, so
// UTF-8 stays readable.
KShownName::KShownName(const char* name)
{
    static const char kHex[] = "0123456789ABCDEF";
    const unsigned char* p = (const unsigned char*)(name ? name : "");
    size_t n = 0;
    // At most 511 input bytes are read; if all are escaped, the result takes 4 x 511 + 1 = 2045
    // bytes, which the buffer must hold.
    for (int i = 0; i < 511 && p[i]; ++i) {
        if (p[i] < 0x20 || p[i] == 0x7F) {
            m_szText[n++] = '\\';
            m_szText[n++] = 'x';
            m_szText[n++] = kHex[p[i] >> 4];
            m_szText[n++] = kHex[p[i] & 15];
        } else {
            m_szText[n++] = (char)p[i];
        }
    }
    m_szText[n] = 0;
}
