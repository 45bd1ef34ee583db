#pragma once
// CHostRequest: what a question a command puts to the person through its shell keeps while the
// shell may answer later, shared by the forms (CHostForm, gui/HostForm.h) and the file dialogs
// (CHostFile, gui/HostFile.h): the window whose command asked and the command's value, its Done
// continuation, and the hold on the loads of the root's instance while the question waits.
//
// `Request` derives from CHostRequest<Request>, makes it a friend and provides:
//   static Request* Waiting(const KGUI* root);   // the root's request that waits now, or null
//   void Closed(bool answered);                   // makes the answer whole before Done reads it
// Main thread only.
#include <new>

#include "MsgBox.h"
#include "gui/KGUI.h"

template <class Request>
class CHostRequest {
public:
    // Runs once, after the dialog has closed and the loads are free again.
    typedef void (*Done)(Request& request, bool answered);
    // A new request (null when out of memory) for the command's window; `value` is the command's own.
    static Request* Make(Done done, CWnd* target, int value = 0)
    {
        Request* request = new (std::nothrow) Request;
        if (!request) return nullptr;
        request->m_pDone = done;
        request->m_pTarget = target;
        request->m_iValue = value;
        return request;
    }

    CWnd* m_pTarget = nullptr;   // the window whose command asked; null once it went away
    int m_iValue = 0;

    // KGUI's side: the window `gone` leaves the root's waiting request (its Done finds nothing).
    static void WindowGone(const KGUI* root, CWnd* gone)
    {
        Request* waiting = root ? Request::Waiting(root) : nullptr;
        if (waiting && waiting->m_pTarget == gone) waiting->m_pTarget = nullptr;
    }

    CHostRequest(const CHostRequest&) = delete;
    CHostRequest& operator=(const CHostRequest&) = delete;

protected:
    CHostRequest() = default;
    ~CHostRequest() { delete m_pModal; }

    // The loads of the root's instance wait from now until the request finishes.
    void HoldLoads(const KGUI* root)
    {
        if (!m_pModal) m_pModal = new (std::nothrow) KModalScope(root);
    }
    // Ends the request: the loads go on, the answer is made whole, Done runs and the request is
    // deleted. The caller has taken it from its root.
    static void Finish(Request* request, bool answered)
    {
        delete request->m_pModal;
        request->m_pModal = nullptr;
        request->Closed(answered);
        if (request->m_pDone) request->m_pDone(*request, answered);
        delete request;
    }

    Done m_pDone = nullptr;
    KModalScope* m_pModal = nullptr;
};
