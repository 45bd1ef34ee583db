#pragma once
#include <cstddef>
// The one way the engine shows a message or asks a question, the one way it asks the
// user for a file, and the diagnostic print. The shell supplies the real dialogs as callbacks.

// Shows title, text and a null-terminated button list; returns 1000 + index of the pressed button.
typedef int (*MsgBoxCallback)(const char* title, const char* text, const char** buttons, int flags);
// Open/save dialogs: return non-zero when the user chose a file, leaving its path in `path`.
typedef int (*FileDialogCallback)(char* path, char* second, const char* third, const char* title);

enum { MB_OK = 0, MB_YESNO = 1, MB_OKCANCEL = 2 };
enum { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

extern const char* const kMsgBoxTitle;   // "Aurelith Modular"

void MsgBoxSetCallback(MsgBoxCallback cb);
void SetOpenFileDialogCallback(FileDialogCallback cb);
void SetSaveFileDialogCallback(FileDialogCallback cb);

// A shell whose desktop has no file chooser answers a file dialog with kFileDialogOwnPanel:
// the engine then shows its own file panel (installed with SetOwnFilePanel by the editor).
// While that panel is open the engine calls the same callback with every argument null, once
// per turn of the panel's loop: the shell waits for its view's next events (at most one idle
// tick), hands them to the editor, runs the editor's idle and answers 0, or a negative value
// when the view went away (the panel then ends as cancelled).
constexpr int kFileDialogOwnPanel = -1;
// The engine's own panel: 1 with the chosen path in `path` (size bytes), 0 when cancelled.
// types: the dialog's list of extensions (as CFileDialog takes it), or null with `defaultExt`
// for a save; name: the proposed name of a save (else null).
typedef int (*OwnFilePanelFn)(bool save, char* path, size_t size, const char* types, const char* defaultExt,
                              const char* name, const char* title, FileDialogCallback pump);
void SetOwnFilePanel(OwnFilePanelFn fn);
// The dialogs set above (null when none).
FileDialogCallback OpenFileDialogCallback();
FileDialogCallback SaveFileDialogCallback();
OwnFilePanelFn OwnFilePanel();

// Type 0 "OK", 1 "Yes"/"No", 2 "OK"/"Cancel"; any other type shows nothing and returns the
// formatted length. Text is cut at 2047 characters.
int MsgBox(unsigned type, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Messages raised while a thread renders audio. The render marks its thread for its duration
// (KAudioThreadScope). A MsgBox raised there is never shown on that thread and never waited
// for: its text is queued (a fixed ring, no allocation, no lock; a text already waiting is not
// queued twice) and MsgBox answers at once with the safe answer (OK, No, Cancel). The main
// thread shows the waiting texts, oldest first, with MsgBoxShowQueued (the engine does so at
// its editor idle).
class KAudioThreadScope {
public:
    KAudioThreadScope();
    ~KAudioThreadScope();
    KAudioThreadScope(const KAudioThreadScope&) = delete;
    KAudioThreadScope& operator=(const KAudioThreadScope&) = delete;
};
// True while the calling thread is inside a KAudioThreadScope.
bool MsgBoxOnAudioThread();
// Program and state loads hold their messages the same way (a host may load from its audio
// thread or from inside any of its calls): between MsgBoxHoldBegin and MsgBoxHoldEnd on a
// thread, a MsgBox is queued and answered at once with the safe answer; the editor's idle
// shows it afterwards. The calls nest.
void MsgBoxHoldBegin();
void MsgBoxHoldEnd();
// True where a MsgBox is queued instead of shown: on a rendering thread or inside a load.
bool MsgBoxHeld();
// Shows the queued texts on the calling thread; returns how many were shown. Does nothing on
// a rendering thread or when called again from inside a shown message. Writes the queued debug
// texts first (DebugPrintShowQueued).
int MsgBoxShowQueued();
// Texts waiting to be shown, and texts lost because the queue was full.
int MsgBoxQueuedCount();
unsigned MsgBoxDroppedCount();
// Most texts that wait at once.
constexpr int kMsgBoxQueueSize = 16;

// A name taken from a file, a folder or a host (bank, program, module, resource or file name)
// made fit to quote in a message: its control bytes are written as \xNN, so that a crafted
// name can neither start a line of its own nor send terminal controls. Cut at 511 bytes of
// the name. Use as MsgBox(0, "... %s", KShownName(name).c_str()).
class KShownName {
public:
    explicit KShownName(const char* name);
    const char* c_str() const { return m_szText; }

private:
    char m_szText[4 * 511 + 1];
};

// Dialogs in progress on the main thread, counted by the engine instance whose loads they hold
// back. Some shells keep the editor's idle running while a dialog is up: whatever would replace
// what the dialog's caller still uses (a program load, a new program box, a bank list with its
// own message) waits while the depth of its instance is above 0. The instance is an opaque key,
// the root window of the instance's editor (its KGUI); an instance's other editors never wait
// for it. A dialog held by the key null holds every instance: MsgBox and the file dialogs while
// their callback runs (their caller waits inside it, whichever instance it is). A scope may live
// on the heap for a dialog that outlives its command (a form waiting for its answer).
int MsgBoxModalDepth(const void* instance);
class KModalScope {
public:
    explicit KModalScope(const void* instance);
    ~KModalScope();
    KModalScope(const KModalScope&) = delete;
    KModalScope& operator=(const KModalScope&) = delete;

private:
    const void* m_pInstance;
};

// Writes the formatted text to standard output. On a rendering thread (inside a
// KAudioThreadScope) it neither locks nor writes: the text (cut at kDebugTextSize - 1 bytes)
// waits in a fixed ring of kDebugQueueSize entries, without allocation or lock, and a text that
// finds the ring full is dropped and counted. DebugPrintShowQueued, on the main thread, writes
// the waiting texts oldest first, then a line with the count dropped since it last ran;
// MsgBoxShowQueued calls it, so the engine's idle writes them.
void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Returns how many texts it wrote; does nothing on a rendering thread.
int DebugPrintShowQueued();
// Texts waiting, and texts dropped since the process started.
int DebugPrintQueuedCount();
unsigned DebugPrintDroppedCount();
constexpr int kDebugQueueSize = 32;
constexpr int kDebugTextSize = 256;

// Where a file dialog for files of the default extension starts (a folder ending in '/'):
// the folder last chosen for that kind (setting "LastFolder_<extension>", used only while it is
// an absolute folder that can be listed), else the data folder's "Waveforms/" (wav) or
// "Patches/" (txt), else the home folder; empty when none is usable. Defined with the settings.
void FileDialogStartFolder(const char* defaultExt, char* out, size_t size);
// Keeps the folder of a chosen file as the start of the next dialog of that kind.
void FileDialogRememberFolder(const char* defaultExt, const char* chosen);

// The file dialogs. An empty path buffer starts in FileDialogStartFolder's folder; a chosen
// file's folder is remembered. A cancelled dialog returns false and the caller does nothing.
class CFileDialog {
public:
    CFileDialog(void* owner = nullptr, void* data = nullptr);
    virtual ~CFileDialog();
    // types: extensions without the dot, each ended by a terminator, the list ended by an empty string.
    bool FileOpenDlg(char* types, char* defaultExt, char* title, bool flag = false);
    bool FileSaveDlg(char* first, char* defaultName, char* filter, char* defaultExt, char* title);
    char* GetFileName() { return m_szPath; }

    char m_szPath[1024];
};
