#pragma once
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

// Type 0 "OK", 1 "Yes"/"No", 2 "OK"/"Cancel"; any other type shows nothing and returns the
// formatted length. Text is cut at 2047 characters.
int MsgBox(unsigned type, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes the formatted text to standard output.
void DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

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
