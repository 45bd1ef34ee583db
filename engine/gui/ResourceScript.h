#pragma once
// CResourceScript: reads a skin's script "res.txt" and calls the setters of a
// CResourceInterface as it goes. One short-lived object per run.
//
// The first error shows "ResourceFile: [label] text in line L char C\n(data file)" through
// MsgBox and ends the run with -1; everything set until then stays. "Color expected" is the one
// message that lets the script go on. Every token and list is bounded: identifiers of more than
// 79 characters, numbers of more than 39, more than 6 colour groups on a "colortheme" line,
// more than 128 pairs on a "setspacing" line and more than 256 numbers in one command are
// errors; "setspacing" ignores characters of codes 128 and above.
class CResourceInterface;

class CResourceScript {
public:
    static const int kMaxName = 79;
    static const int kMaxNumber = 39;
    static const int kMaxNumbers = 256;
    static const int kMaxColorGroups = 6;
    static const int kMaxSpacingPairs = 128;

    CResourceScript();

    // Line 1, column 1, no comment, no pending line end, string mode off.
    void Reset();
    // Reads the file through KFile (an entry of the current data file when one is set) and
    // interprets it: 0 when the end of the text is reached, -1 after the first error.
    int Run(const char* path, CResourceInterface* resource);
    // The same on text in memory (the text ends at `length`, a NUL or a character of code 3).
    int RunText(const char* text, int length, CResourceInterface* resource);

    // The script's current scale set: the caller sets it before the run and reads it back
    // afterwards (a scale set the skin does not define falls back to 0).
    int m_iScaleSet;

    enum TokenKind {
        kQuote = 0,
        kComma = 1,
        kOpen = 2,
        kClose = 3,
        kHash = 4,
        kSign = 5,
        kLineEnd = 6,
        kFirstCommand = 7,
        kLastCommand = 32,
        kNumber = 33,
        kIdentifier = 34,
        kEnd = 35,
        kStringChar = 36,
        kOther = 37
    };

private:
    enum Result { kOk, kDropped, kFailed };

    int NextChar();
    int PeekChar() const;
    int NextToken();
    bool ParseNumber(int first);
    bool ParseName(int first);
    bool Fail(const char* text);
    void Message(const char* text);

    Result ExpectNumber(const char* error, double* value);
    Result ExpectInt(const char* error, int* value);
    Result ExpectName(const char* error);
    Result ReadGroupRest(int group[3], bool lowBits);
    Result ReadGroup(int group[3], bool lowBits);
    Result ReadNumbers(int count, int* out);
    Result RunCommand(int kind);
    Result ColorGroupsToLineEnd(int maxGroups, bool lowBits, int* count);
    Result SetSpacing();
    Result SetScaleSetCommand();
    Result Bitmap();
    int Scaled(int v) const;
    float CurrentScale() const;

    CResourceInterface* m_pResource;
    const char* m_pText;
    int m_iLength;
    int m_iPos;
    bool m_bComment;
    bool m_bStringMode;
    bool m_bLineEndPending;
    bool m_bFailed;
    int m_iLine;
    int m_iColumn;   // column of the next character
    int m_iTokenColumn;
    int m_iTokenChar;   // the character of a one-character token
    const char* m_pszLabel;
    double m_dNumber;
    char m_szName[kMaxName + 1];   // as written
    char m_szNameLower[kMaxName + 1];
    int m_aNumbers[kMaxNumbers];
    int m_nNumbers;
};
