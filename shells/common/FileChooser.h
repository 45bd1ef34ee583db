#pragma once
// The desktop's file chooser for the open and save dialogs, tried in this order: the XDG
// desktop portal (org.freedesktop.portal.FileChooser on the session bus, a private
// connection), then `zenity` or `kdialog` when one is installed (run without a shell). When
// neither answers the caller shows its own panel.
//
// Nothing here blocks on the user. A chooser runs as a task that its caller watches: the
// editor's view through its host's run loop (the task's descriptor among the view's, and its
// timer), a caller without a run loop through a wait function of its own that keeps the editor
// painting while the portal's answer (a signal) or the helper's output is awaited.
#include <memory>
#include <string>
#include <vector>

struct KFileRequest {
    bool save = false;
    std::string title;
    std::vector<std::string> types;   // extensions without the dot; empty: every file
    std::string folder;   // the folder to start in (absolute), or empty
    std::string name;   // save: the proposed file name
    unsigned long parentXid = 0;   // the editor's window, 0 when none
};

enum KFileAnswer {
    kFileChosen = 0,   // the path is set
    kFileCancelled = 1,   // the user (or the chooser) ended it: the operation is not done
    kFileUnavailable = 2,   // this chooser is not there (no bus, no service, an error): try the next
};

// Waits until `fd` is readable or `timeoutMs` has passed (-1: the wait function's own tick),
// keeping the editor alive meanwhile. False when the wait must end (the editor went away).
typedef bool (*KFileWaitFn)(void* context, int fd, int timeoutMs);

// A chooser that is open: stepped whenever its descriptor is readable, and at least every
// WaitMs() (-1: the watcher's own tick) for what takes time (the portal's 25 s to hand out its
// request, a helper that closed its output and is ending).
class KChooserTask {
public:
    virtual ~KChooserTask() = default;   // ends a chooser still open, as Cancel
    virtual int Fd() const = 0;   // -1: none now
    virtual int WaitMs() const = 0;
    // Handles what arrived without waiting; true once answered (kFileChosen with the path set,
    // kFileCancelled, or kFileUnavailable: no chooser after all).
    virtual bool Step(KFileAnswer* answer, std::string* path) = 0;
    // The person is no longer asked: the portal's request is closed, a helper asked to end
    // (SIGTERM). Returns at once: a helper that has not ended yet is reaped later without
    // anyone waiting for it, killed when it has not ended 1 s later.
    virtual void Cancel() = 0;
};
// Each starts at once (the bus connection and the call sent, or the helper spawned) and answers
// null when that chooser is not there. The desktop's chooser is the portal, else a helper, also
// when the portal's answer says it has no chooser.
std::unique_ptr<KChooserTask> StartPortalChooser(const KFileRequest& request);
std::unique_ptr<KChooserTask> StartHelperChooser(const KFileRequest& request);
std::unique_ptr<KChooserTask> StartDesktopChooser(const KFileRequest& request);

// The same answered inside the call, for a caller without a run loop.
// The portal's chooser. Without a session bus address, a bus or the service, kFileUnavailable.
KFileAnswer PortalChooseFile(const KFileRequest& request, std::string* path, KFileWaitFn wait, void* context);
// zenity, else kdialog, found on PATH; kFileUnavailable when neither is installed or it failed.
KFileAnswer HelperChooseFile(const KFileRequest& request, std::string* path, KFileWaitFn wait, void* context);
// Both in order.
KFileAnswer DesktopChooseFile(const KFileRequest& request, std::string* path, KFileWaitFn wait, void* context);

// A file:// URI as a local path: scheme "file", an empty or "localhost" authority, an absolute
// path whose %XX escapes are decoded strictly (two hex digits; no NUL). False for anything
// else (another scheme, a remote host, a bad escape, a query or fragment).
bool FileUriToPath(const std::string& uri, std::string* path);
// The full path of an executable found on PATH (empty when none).
std::string FindOnPath(const char* program);
