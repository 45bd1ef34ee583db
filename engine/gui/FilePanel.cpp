/*
 * Lists a folder, lets the user pick or type a path in a panel drawn over a root window, and hands
 * the path back. The input handlers change the selection, the path line or the replace question;
 * m_bDone ends the panel and m_chosen, empty on a cancel, carries the result. RunFilePanel loops
 * on a pump until m_bDone is set, while a served panel is ended by its own handlers through
 * EndedServed, which removes it and then runs its callback. The file-level pointers to the running
 * and served panels are shared by both ways and keep a root to one panel at a time.
 */
#include "gui/FilePanel.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

#include "MsgBox.h"
#include "gui/Bitmap.h"
#include "gui/Component.h"
#include "gui/Control.h"
#include "gui/Controls.h"
#include "gui/KGUI.h"
#include "gui/PixelBlock.h"
#include "gui/Resource.h"
#include "gui/TextDraw.h"

static_assert(kAppFileDialogOwnPanel == kFileDialogOwnPanel, "the shells' and the engine's answer for the own panel");
// The build stops here when RunOwnFilePanel's signature no longer matches the function pointer
// type declared for it.
static_assert(std::is_same<OwnFilePanelFn, decltype(&RunOwnFilePanel)>::value, "the core's hook");

namespace {

// Key codes the panel reads.
enum : int {
    kPanelBackspace = 8,
    kPanelTab = 9,
    kPanelReturn = 13,
    kPanelEscape = 27,
    kPanelPageUp = 33,
    kPanelPageDown = 34,
    kArrowLeft = 37,
    kArrowUp = 38,
    kArrowRight = 39,
    kArrowDown = 40,
};

// With its terminator a path of 1023 characters just fills 1024 bytes. Typing stops at this length
// and Activate refuses a longer path.
constexpr size_t kPanelMaxLine = 1023;   // the path buffers of the file dialogs hold 1024 bytes

// The panel run modally (RunFilePanel): one in the process, its loop on the stack.
CFilePanel* s_pRunning = nullptr;
// Set by FilePanelRootGone while the pump runs, and read by RunFilePanel as soon as the pump
// returns.
bool s_bRootGone = false;   // the root of the running panel went away
KGUI* s_pRoot = nullptr;
// The served panels, at most one in each root (each editor, each instance), linked through
// the panels themselves.
CFilePanel* s_pServed = nullptr;

CFilePanel* ServedIn(const KGUI* root)
{
    for (CFilePanel* p = s_pServed; p; p = p->m_pNextServed)
        if (p->m_pServedRoot == root) return p;
    return nullptr;
}

// Walks the links rather than the panels, so the head and a later panel are unlinked by the same
// assignment. For a panel that is not in the list only its own two fields are cleared.
void LeaveServed(CFilePanel* panel)
{
    for (CFilePanel** p = &s_pServed; *p; p = &(*p)->m_pNextServed)
        if (*p == panel) {
            *p = panel->m_pNextServed;
            break;
        }
    panel->m_pNextServed = nullptr;
    panel->m_pServedRoot = nullptr;
}

bool PanelLessNoCase(const std::string& a, const std::string& b)
{
    // The casts matter: tolower is undefined for a negative char, which bytes above 127 can be.
    // Names that differ only by case are not less than each other either way round, so
    // ListPanelFolder needs a further tie-break.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

std::string PanelFolderPath(const std::string& folder)
{
    return folder.empty() || folder.back() == '/' ? folder : folder + "/";
}

std::string PanelParentOf(const std::string& folder)
{
    // The result ends in '/', and the root is its own parent. "/a/b/" is cut to "/a/b", whose last
    // slash is at 2, giving "/a/"; "/a/" is cut to "/a", whose slash is at 0, giving "/".
    std::string p = folder;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : p.substr(0, slash + 1);
}

bool PanelIsFolder(const std::string& path)
{
    struct stat st;
    // stat follows links, so a link to a folder counts as a folder; a path that cannot be examined
    // counts as none.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder of a path: the path itself when it is one, else what comes before its last '/'.
std::string PanelDirectoryOf(const std::string& path)
{
    if (!path.empty() && PanelIsFolder(path)) return path;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

CBitmapPicture* PanelFont()
{
    return SkinBitmapIfLoaded("ControlPanel.Display.Font");
}

CBitmapPicture* PanelBrightFont()
{
    CBitmapPicture* font = SkinBitmapIfLoaded("ControlPanel.Display.Font.Highlight");
    return font ? font : PanelFont();
}

uint32_t PanelColour(int entry, uint32_t fallback)
{
    // The top byte is forced to 0xFF whether the colour comes from the theme or from the fallback,
    // so callers can pass a fallback of three bytes.
    return (g_pResource ? g_pResource->GetThemeColor(5, entry, 0, 0, 0) : fallback) | 0xFF000000u;
}

// The types of a dialog's list: extensions each ended by a terminator, the list by an empty one.
std::vector<std::string> PanelTypeList(const char* types)
{
    std::vector<std::string> out;
    // For "wav\0aif\0\0" the first turn takes 3 characters and steps 4, landing on "aif"; the next
    // step lands on the empty string, which ends the loop. At most 64 types are read, and a null
    // list gives an empty result, which FileHasType takes as every file.
    for (int i = 0; types && *types && i < 64; ++i) {
        const size_t n = strnlen(types, 256);
        out.emplace_back(types, n);
        types += n + 1;
    }
    return out;
}

}   // namespace

bool FileHasType(const std::string& path, const std::vector<std::string>& types)
{
    if (types.empty()) return true;
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder name: in "/a.b/c" the dot is at 2 and the
    // slash at 4, so the file has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    const std::string ext = path.substr(dot + 1);
    for (const std::string& t : types) {
        std::string want = t;
        if (!want.empty() && want[0] == '.') want.erase(0, 1);
        if (want.empty() || want == "*") return true;
        // The sizes are compared first because std::equal reads as many characters from ext as
        // want holds.
        if (want.size() == ext.size() && std::equal(want.begin(), want.end(), ext.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return true;
    }
    return false;
}

std::vector<KFilePanelEntry> ListPanelFolder(const std::string& folder, const std::vector<std::string>& types,
                                             KFilePanelListInfo* info, size_t keep, size_t readMax)
{
    // Counting and keeping are separate: found goes up for every entry that belongs to the list,
    // while kept never grows beyond keep. A folder that cannot be opened leaves both at zero and
    // still returns "..", unless it is "/".
    KFilePanelListInfo counted;
    // The list's order: folders first, then by name without regard to case, then by bytes.
    auto before = [](const KFilePanelEntry& a, const KFilePanelEntry& b) {
        if (a.folder != b.folder) return a.folder;
        if (PanelLessNoCase(a.name, b.name)) return true;
        if (PanelLessNoCase(b.name, a.name)) return false;
        return a.name < b.name;
    };
    // The best `keep` entries so far, as a heap whose top is the last of them in list order:
    // every name of the folder is weighed, only those are kept.
    std::vector<KFilePanelEntry> kept;
    const std::string base = PanelFolderPath(folder);
    if (DIR* dir = opendir(base.c_str())) {
        while (dirent* e = readdir(dir)) {
            // ".", ".." and hidden names are no entries of the list: only entries count
            // against the limit.
            if (e->d_name[0] == '.') continue;
            // The kind the folder gives, else (a link, a file system that does not say) the
            // kind of what the name leads to.
            bool isFolder = e->d_type == DT_DIR, isFile = e->d_type == DT_REG;
            if (e->d_type != DT_DIR && e->d_type != DT_REG) {
                struct stat st;
                // With flag 0 a link is followed, so it is listed as the kind of its target. A
                // link that leads nowhere fails here and is left out.
                if (fstatat(dirfd(dir), e->d_name, &st, 0) != 0) continue;
                isFolder = S_ISDIR(st.st_mode);
                isFile = S_ISREG(st.st_mode);
            }
            if (!isFolder && !(isFile && FileHasType(e->d_name, types))) continue;
            // Tested before counting, so a folder with exactly readMax entries still counts as
            // read in full; only one entry more clears allRead.
            if (counted.found == readMax) {
                counted.allRead = false;
                break;
            }
            ++counted.found;
            // Entries are still counted when none are to be kept. This also keeps the code below
            // from calling front() on an empty heap.
            if (keep == 0) continue;
            KFilePanelEntry entry{e->d_name, isFolder};
            if (kept.size() < keep) {
                kept.push_back(std::move(entry));
                std::push_heap(kept.begin(), kept.end(), before);
            } else if (before(entry, kept.front())) {
                // pop_heap moves the last entry in list order to the back, where the better one
                // overwrites it. With keep 2 and files b, d, a: the heap holds b and d with d on
                // top, a comes before d, so d goes and a and b stay.
                std::pop_heap(kept.begin(), kept.end(), before);
                kept.back() = std::move(entry);
                std::push_heap(kept.begin(), kept.end(), before);
            }
        }
        closedir(dir);
    }
    // sort_heap needs the heap order that each push above restored, and leaves the entries
    // ascending in list order.
    std::sort_heap(kept.begin(), kept.end(), before);
    counted.listed = kept.size();
    if (info) *info = counted;
    std::vector<KFilePanelEntry> out;
    out.reserve(kept.size() + 1);
    // ".." is added after listed was taken, so it counts neither there nor against keep; the extra
    // place reserved above is for it.
    if (base != "/") out.push_back({"..", true});
    for (KFilePanelEntry& e : kept) out.push_back(std::move(e));
    return out;
}

std::string FilePanelLeftOutText(const KFilePanelListInfo& info)
{
    char text[96] = "";
    // This case comes first because found is then only the count at which reading stopped, not the
    // folder's total, and must not be shown as one.
    if (!info.allRead)
        std::snprintf(text, sizeof text, "This folder is too large: only part of it is shown.");
    else if (info.listed < info.found)
        std::snprintf(text, sizeof text, "Only the first %zu of %zu entries are shown.", info.listed, info.found);
    return text;
}

CFilePanel::CFilePanel(const KFilePanelRequest& request)
    : m_bSave(request.save), m_title(request.title), m_types(request.types)
{
    std::string folder = request.folder;
    // Listing a folder needs read permission and reaching the names in it needs search permission,
    // so both are asked for.
    if (folder.empty() || !PanelIsFolder(folder) || access(folder.c_str(), R_OK | X_OK) != 0) {
        const char* home = std::getenv("HOME");
        folder = home && home[0] == '/' && PanelIsFolder(home) ? home : "/";
    }
    // Must be set before Enter, which on a save takes the name from the path line: folder "/a" and
    // name "x.wav" end up as "/a/x.wav".
    m_line = request.save ? request.name : std::string();
    Enter(folder);
}

bool CFilePanel::Open(KGUI* root)
{
    CBitmapPicture* font = PanelFont();
    const int glyph = font ? std::max(1, FontGlyphWidth(font)) : 7;
    m_iRowH = (font ? font->m_iCellHeight : 10) + 3;
    m_iMargin = std::max(8, m_iRowH);
    m_iButtonH = m_iRowH + 8;
    m_iButtonW = std::max(80, 10 * glyph);
    const int width = std::min(root->m_iWidth - 16, std::max(360, 86 * glyph + 2 * m_iMargin));
    // The rows that fit: at most 16, at least 4.
    const int fixed = 2 * m_iMargin + 3 * (m_iRowH + 8) + m_iRowH + m_iButtonH + 16;
    // With no font loaded a row is 13 high and the fixed parts take 139. A root 300 high gives
    // (300 - 16 - 139) / 13 = 11 rows; one 600 high would give 34 and is held to 16. In a very low
    // root the minimum of 4 wins, and the panel may then be taller than the root.
    m_iRows = std::max(4, std::min(16, (root->m_iHeight - 16 - fixed) / m_iRowH));
    m_iLineY = m_iMargin + m_iRowH + 6;
    m_iListY = m_iLineY + m_iRowH + 12;
    m_iStatusY = m_iListY + m_iRows * m_iRowH + 10;
    m_iButtonY = m_iStatusY + m_iRowH + 6;
    const int height = m_iButtonY + m_iButtonH + m_iMargin;
    const int x = std::max(0, (root->m_iWidth - width) / 2), y = std::max(0, (root->m_iHeight - height) / 2);
    m_bNoHover = false;
    return Create("filepanel", m_title.c_str(), 0, CRect{x, y, x + width, y + height}, root, 0);
}

void CFilePanel::Enter(const std::string& folder)
{
    m_folder = PanelFolderPath(folder);
    KFilePanelListInfo info;
    m_entries = ListPanelFolder(m_folder, m_types, &info);
    m_note = FilePanelLeftOutText(info);
    m_iSelected = -1;
    m_iTop = 0;
    std::string name;
    if (m_bSave) {
        // The name typed (or proposed) goes along into the folder.
        const size_t slash = m_line.rfind('/');
        name = slash == std::string::npos ? m_line : m_line.substr(slash + 1);
        // The line has no name after its last slash when Select has put a folder there. The name
        // remembered from the previous Enter is used then, so browsing the folders on a save does
        // not lose it.
        if (name.empty()) name = m_name;
        m_name = name;
    }
    m_line = m_folder + name;
    m_status.clear();
}

void CFilePanel::Select(int index)
{
    if (m_entries.empty()) return;
    // Callers may pass an index outside the list, as the arrow and page keys do; it is held to the
    // first or last entry.
    m_iSelected = std::max(0, std::min(index, int(m_entries.size()) - 1));
    if (m_iSelected < m_iTop) m_iTop = m_iSelected;
    // Scrolls just far enough to show the selection: with 16 rows and the top at 0, selecting
    // entry 16 moves the top to 1.
    if (m_iSelected >= m_iTop + m_iRows) m_iTop = m_iSelected - m_iRows + 1;
    const KFilePanelEntry& e = m_entries[size_t(m_iSelected)];
    // The parent is written out as an ordinary folder path, so Activate needs no special case for
    // "..".
    if (e.name == "..")
        m_line = PanelParentOf(m_folder);
    else
        m_line = m_folder + e.name + (e.folder ? "/" : "");
}

// Either enters a folder, sets a status and stays, raises the replace question, or sets m_chosen
// and ends the panel. It works from the path line alone, so a typed path and a selected entry take
// the same way.
void CFilePanel::Activate()
{
    std::string p = m_line;
    if (p.empty()) return;
    // A line that does not start at the root is taken relative to the folder shown: "x.wav" in
    // "/a/" becomes "/a/x.wav".
    if (p[0] != '/') p = m_folder + p;
    if (PanelIsFolder(p)) {
        if (access(p.c_str(), R_OK | X_OK) != 0) {
            m_status = "This folder cannot be read.";
            return;
        }
        if (!m_bSave) m_line.clear();
        Enter(p);
        return;
    }
    // Folders that exist were handled above, so a trailing slash here names a folder that is not
    // there. Past this point the path ends in a file name.
    if (p.back() == '/') {
        m_status = "No such folder.";
        return;
    }
    for (unsigned char c : p)
        if (c < 32 || c > 126) {
            m_status = "Only plain ASCII names can be used.";
            return;
        }
    if (p.size() > kPanelMaxLine) {
        m_status = "The name is too long.";
        return;
    }
    struct stat st;
    if (!m_bSave) {
        if (stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            m_status = "No such file.";
            return;
        }
        if (!FileHasType(p, m_types)) {
            m_status = "Not a file of the listed types.";
            return;
        }
    } else {
        // The path starts with '/' by now, so rfind always finds a slash and the folder part is
        // never empty.
        const std::string dir = p.substr(0, p.rfind('/') + 1);
        if (!PanelIsFolder(dir)) {
            m_status = "No such folder.";
            return;
        }
        if (stat(p.c_str(), &st) == 0) {
            // The question first; the cautious answer has the focus.
            m_asking = p;
            // Button 1 is Cancel, so Return alone does not replace the file. m_bDone stays false
            // and the panel waits for Answer.
            m_iAskFocus = 1;
            m_status.clear();
            return;
        }
    }
    m_chosen = p;
    m_bDone = true;
}

void CFilePanel::Answer(int button)
{
    // The same two buttons have two meanings. Without a question they are Open or Save and Cancel,
    // and Cancel ends the panel with m_chosen still empty. With a question, Cancel only takes the
    // question away and the panel stays open.
    if (m_asking.empty()) {
        if (button == 0)
            Activate();
        else
            m_bDone = true;
        return;
    }
    if (button == 0) {
        m_chosen = m_asking;
        m_bDone = true;
    }
    m_asking.clear();
}

void CFilePanel::Redraw()
{
    m_bDirty = true;
    const CRect whole{0, 0, m_rcClient.right, m_rcClient.bottom};
    InvalidateRect(&whole);
}

int CFilePanel::ButtonX(int i) const
{
    // Places the buttons from the right edge, 8 pixels apart. With right 628, margin 13 and width
    // 80, button 0 starts at 447 and button 1 at 535, which ends at 615, right on the margin.
    return m_rcClient.right - m_iMargin - (2 - i) * (m_iButtonW + 8) + 8;
}

int CFilePanel::RowAt(CPoint p) const
{
    // Points above the first row must be turned away before the division, which rounds towards
    // zero and would put those just above it in row 0.
    if (p.x < m_iMargin || p.x >= m_rcClient.right - m_iMargin || p.y < m_iListY + 2) return -1;
    const int r = (p.y - m_iListY - 2) / m_iRowH;
    if (r >= m_iRows || m_iTop + r >= int(m_entries.size())) return -1;
    return m_iTop + r;
}

int CFilePanel::ButtonAt(CPoint p) const
{
    for (int i = 0; i < 2; ++i)
        if (p.x >= ButtonX(i) && p.x < ButtonX(i) + m_iButtonW && p.y >= m_iButtonY && p.y < m_iButtonY + m_iButtonH)
            return i;
    return -1;
}

std::string CFilePanel::RowText(int r) const
{
    if (r < 0 || r >= m_iRows || m_iTop + r >= int(m_entries.size())) return std::string();
    const KFilePanelEntry& e = m_entries[size_t(m_iTop + r)];
    return e.folder && e.name != ".." ? e.name + "/" : e.name;
}

std::string CFilePanel::StatusText() const
{
    if (!m_asking.empty())
        return "\"" + m_asking.substr(m_asking.rfind('/') + 1) + "\" already exists. Do you want to replace it?";
    return m_status.empty() ? m_note : m_status;
}

void CFilePanel::OnPaint()
{
    CPixelBlock* block = TargetBlockOf(this);
    // Without a target there is nothing to draw into. What follows is painted back to front, so
    // each text must come after the well it lies on.
    if (!block) return;
    const int w = m_rcClient.right, h = m_rcClient.bottom;
    CBitmapPicture* font = PanelFont();
    CBitmapPicture* bright = PanelBrightFont();
    CBitmapPicture* frame = SkinBitmapIfLoaded("ControlPanel.Display.Background");
    CBitmapPicture* back = SkinBitmapIfLoaded("Component.Background");
    const uint32_t edge = PanelColour(1, 0x808080);
    // The panel: the skin's panel background, an edge around it.
    if (back)
        back->DrawFrame(0, 0, w, h, *block, 4, 0);
    else
        block->FillRect(0, 0, w, h, 0xFF303030u);
    block->FillRect(0, 0, w, 1, edge);
    block->FillRect(0, h - 1, w, 1, edge);
    block->FillRect(0, 0, 1, h, edge);
    block->FillRect(w - 1, 0, 1, h, edge);
    auto well = [&](int x, int y, int ww, int hh) {
        if (frame)
            frame->DrawFrame(x, y, ww, hh, *block, 4, 0);
        else
            block->FillRect(x, y, ww, hh, 0xFF101010u);
    };
    CTextDraw text;
    auto draw = [&](CBitmapPicture* f, int x, int y, const std::string& s, int right) {
        if (f) text.DrawText(*block, f, x, y, s.c_str(), 0, 0, right);
    };
    const int right = w - m_iMargin;
    // The title in the panels' own font, made for their background.
    CBitmapPicture* titleFont = SkinBitmapIfLoaded("Global.Font");
    draw(titleFont ? titleFont : font, m_iMargin, m_iMargin, m_title, right);
    // The path line: its end shown when it is longer than the line.
    well(m_iMargin, m_iLineY, w - 2 * m_iMargin, m_iRowH + 6);
    std::string line = m_line;
    // Cuts a copy from the front, so the file name at the end stays in sight and m_line itself is
    // unchanged. At least one character is left however narrow the line is.
    if (font)
        while (line.size() > 1 && text.GetTextWidth(font, line.c_str()) > w - 2 * m_iMargin - 12) line.erase(0, 1);
    draw(font, m_iMargin + 6, m_iLineY + 3, line, right - 6);
    // The list.
    well(m_iMargin, m_iListY, w - 2 * m_iMargin, m_iRows * m_iRowH + 4);
    const uint32_t mark = 0x40FFFFFFu;   // a light band over the well
    for (int r = 0; r < m_iRows && m_iTop + r < int(m_entries.size()); ++r) {
        const int y = m_iListY + 2 + r * m_iRowH;
        const bool selected = m_iTop + r == m_iSelected;
        if (selected) block->BlendRect(m_iMargin + 2, y, w - 2 * m_iMargin - 4, m_iRowH, mark);
        draw(selected ? bright : font, m_iMargin + 8, y + 1, RowText(r), right - 6);
    }
    // The status line, or the replace question.
    draw(titleFont ? titleFont : font, m_iMargin, m_iStatusY, StatusText(), m_asking.empty() ? right : ButtonX(0) - 8);
    // The order matches the numbers that ButtonAt returns and Answer expects: 0 accepts, 1
    // cancels.
    const char* names[2] = {!m_asking.empty() ? "Replace" : m_bSave ? "Save" : "Open", "Cancel"};
    for (int i = 0; i < 2; ++i) {
        const int bx = ButtonX(i);
        well(bx, m_iButtonY, m_iButtonW, m_iButtonH);
        const bool focused = !m_asking.empty() && i == m_iAskFocus;
        if (focused) block->BlendRect(bx + 2, m_iButtonY + 2, m_iButtonW - 4, m_iButtonH - 4, mark);
        CBitmapPicture* f = focused ? bright : font;
        const int tw = f ? text.GetTextWidth(f, names[i]) : 0;
        draw(f, bx + (m_iButtonW - tw) / 2, m_iButtonY + (m_iButtonH - (f ? f->m_iCellHeight : 0)) / 2, names[i],
             bx + m_iButtonW);
    }
}

int CFilePanel::OnLButtonDown(uint32_t, CPoint point)
{
    const int button = ButtonAt(point);
    if (button >= 0) {
        Answer(button);
    } else if (m_asking.empty()) {
        const int row = RowAt(point);
        if (row >= 0) Select(row);
    }
    // When this returns true the panel has been deleted, so the handler must leave without
    // touching a member, Redraw included. For a modal panel it returns false, and the loop in
    // RunFilePanel sees m_bDone instead.
    if (EndedServed()) return 1;
    Redraw();
    return 1;
}

int CFilePanel::OnLButtonDblClk(uint32_t, CPoint point)
{
    if (m_asking.empty() && RowAt(point) >= 0) {
        // Select writes the row's path into the path line, which is what Activate then opens or
        // chooses.
        Select(RowAt(point));
        Activate();
    }
    if (EndedServed()) return 1;
    Redraw();
    return 1;
}

int CFilePanel::OnMouseWheel(uint32_t, int delta)
{
    // The last position still fills the rows: 20 entries in 16 rows give 4, and a list that fits
    // gives 0. The wheel leaves the selection alone, so it can scroll out of sight until the next
    // Select.
    const int maxTop = std::max(0, int(m_entries.size()) - m_iRows);
    m_iTop = std::max(0, std::min(maxTop, m_iTop + (delta < 0 ? 3 : -3)));
    Redraw();
    return 1;
}

int CFilePanel::OnKeyDown(int key, int)
{
    if (!m_asking.empty()) {
        // Escape takes back only the question here; the panel itself ends on an Escape without
        // one.
        if (key == kPanelEscape)
            m_asking.clear();
        else if (key == kPanelReturn)
            Answer(m_iAskFocus);
        else if (key == kArrowLeft || key == kArrowRight || key == kPanelTab)
            m_iAskFocus = 1 - m_iAskFocus;
        if (EndedServed()) return 1;
        Redraw();
        return 1;
    }
    switch (key) {
    case kPanelEscape: m_bDone = true; break;
    case kPanelReturn: Activate(); break;
    // With nothing selected the index is -1, so Down goes to the first entry.
    case kArrowDown: Select(m_iSelected + 1); break;
    case kArrowUp: Select(m_iSelected < 0 ? 0 : m_iSelected - 1); break;
    case kPanelPageDown: Select(m_iSelected + m_iRows); break;
    case kPanelPageUp: Select(m_iSelected - m_iRows); break;
    case kPanelBackspace:
        if (!m_line.empty()) m_line.pop_back();
        break;
    default:
        // Accepts the same character range that Activate allows in a path.
        if (key >= 32 && key <= 126 && m_line.size() < kPanelMaxLine) m_line += char(key);
        break;
    }
    if (EndedServed()) return 1;
    Redraw();
    return 1;
}

namespace {

// Every window below paints again at the next paint; the patch canvas (the pulldown host)
// repaints itself whole, its background included, which it otherwise repaints only where it
// marked itself.
void RepaintBeneath(CWnd* window, int depth)
{
    // The root's own call has depth 0; the limit bounds the recursion on a deeply nested tree.
    if (depth > 64) return;
    for (CWnd* c = window->m_pFirstChild; c; c = c->m_pNext) {
        c->m_bDirty = true;
        if (dynamic_cast<CPulldownHost*>(c))
            if (CComponent* component = dynamic_cast<CComponent*>(c)) component->SetFullRepaint();
        RepaintBeneath(c, depth + 1);
    }
}

}   // namespace

int RunFilePanel(KGUI* root, const KFilePanelRequest& request, bool (*pump)(void*), void* context, std::string* chosen)
{
    // One running panel at a time, and none over a root's served one.
    if (!root || !pump || s_pRunning || ServedIn(root)) return 0;
    CFilePanel* panel = new (std::nothrow) CFilePanel(request);
    if (!panel) return 0;
    if (!panel->Open(root)) {
        delete panel;
        return 0;
    }
    // Registered before the first pump, so that FilePanelKeyWindow and FilePanelRootGone can find
    // the panel while the loop runs.
    s_pRunning = panel;
    s_bRootGone = false;
    root->PushCapture(panel);
    panel->Redraw();
    while (!panel->m_bDone) {
        root->FlushDirtyRects();
        if (!pump(context) || s_bRootGone) break;
    }
    // The result is read from the panel and not from how the loop ended, so a choice made during
    // the last pump counts even if that pump returned false. It is copied out before the panel is
    // deleted.
    const bool done = panel->m_bDone && !panel->m_chosen.empty();
    if (done) *chosen = panel->m_chosen;
    s_pRunning = nullptr;
    if (s_bRootGone) {
        // The root was freed under the panel: nothing of it is touched.
        panel->m_pRoot = nullptr;
        panel->m_pParent = nullptr;
        panel->m_pPrev = panel->m_pNext = nullptr;
    }
    delete panel;   // leaves the root (its capture and its place) and marks the place dirty
    if (!s_bRootGone) {
        // The editor beneath is painted again whole.
        RepaintBeneath(root, 0);
        root->AddDirtyRect(CRect{0, 0, root->m_iWidth, root->m_iHeight}, root);
        root->FlushDirtyRects();
    }
    s_bRootGone = false;
    return done ? 1 : 0;
}

CWnd* FilePanelKeyWindow(const KGUI* root)
{
    if (!root) return nullptr;
    if (s_pRunning && s_pRunning->m_pRoot == root) return s_pRunning;
    return ServedIn(root);
}

CWnd* FilePanelKeyWindow()
{
    // Served panels have a root that is not null, so a null s_pRoot finds none of them.
    return s_pRunning ? s_pRunning : ServedIn(s_pRoot);
}

namespace {

// The panel leaves its root, which is painted again whole beneath it.
void RemovePanel(CFilePanel* panel)
{
    // The root is read and the panel unlinked before the delete: the list runs through the panels
    // themselves, and a deleted one left in it would be walked by the next ServedIn.
    KGUI* root = dynamic_cast<KGUI*>(panel->m_pRoot);
    LeaveServed(panel);
    delete panel;   // leaves the root (its capture and its place) and marks the place dirty
    if (!root) return;
    RepaintBeneath(root, 0);
    root->AddDirtyRect(CRect{0, 0, root->m_iWidth, root->m_iHeight}, root);
    root->FlushDirtyRects();
}

}   // namespace

bool CFilePanel::EndedServed()
{
    // A modal panel has no m_pEnded, so it is never deleted here; RunFilePanel still holds it.
    if (!m_bDone || !m_pEnded) return false;
    KGUI* root = dynamic_cast<KGUI*>(m_pRoot);
    const bool chosen = !m_chosen.empty();
    // Path, root and callback are copied to locals because the next call deletes this object. The
    // callback runs last, when the panel is already out of the served list, so it can open another
    // one in the same root.
    const std::string path = m_chosen;
    void (*ended)(KGUI*, bool, const std::string&) = m_pEnded;
    RemovePanel(this);
    ended(root, chosen, path);
    return true;
}

bool OpenServedFilePanel(KGUI* root, const KFilePanelRequest& request,
                         void (*ended)(KGUI* root, bool chosen, const std::string& path))
{
    // One panel at a time in a root; the panels of other roots (other instances) are theirs.
    if (!root || !ended || ServedIn(root) || (s_pRunning && s_pRunning->m_pRoot == root)) return false;
    CFilePanel* panel = new (std::nothrow) CFilePanel(request);
    if (!panel) return false;
    if (!panel->Open(root)) {
        delete panel;
        return false;
    }
    // The callback and the list entry are in place before the capture, as the first event to
    // arrive may already end the panel.
    panel->m_pEnded = ended;
    panel->m_pServedRoot = root;
    panel->m_pNextServed = s_pServed;
    s_pServed = panel;
    root->PushCapture(panel);
    panel->Redraw();
    root->FlushDirtyRects();
    return true;
}

void CloseServedFilePanel(KGUI* root)
{
    if (CFilePanel* panel = root ? ServedIn(root) : nullptr) RemovePanel(panel);
}

KGUI* FilePanelRoot()
{
    return s_pRoot;
}

void SetFilePanelRoot(KGUI* root)
{
    s_pRoot = root;
}

void FilePanelRootGone(KGUI* root)
{
    // Must be called while the root can still be used, since removing a served panel repaints it.
    // The modal panel only gets a flag: RunFilePanel is still on the stack with it and deletes it
    // once the pump returns.
    CloseServedFilePanel(root);
    if (s_pRunning && s_pRunning->m_pRoot == root) s_bRootGone = true;
    if (s_pRoot == root) s_pRoot = nullptr;
}

namespace {

// Carries the shell's function through the pump's void pointer, as a function pointer does not
// portably convert to one. The object lives on RunOwnFilePanel's stack, which outlasts the loop.
struct PanelPumpCall {
    int (*fn)(char*, char*, const char*, const char*);
};

bool PanelPumpShell(void* context)
{
    // A negative answer from the shell ends the panel; zero or more keeps it running.
    return static_cast<PanelPumpCall*>(context)->fn(nullptr, nullptr, nullptr, nullptr) >= 0;
}

}   // namespace

KFilePanelRequest FilePanelRequestFor(bool save, const char* path, size_t size, const char* types,
                                      const char* defaultExt, const char* name, const char* title)
{
    KFilePanelRequest request;
    request.save = save;
    request.title = title && *title ? title : save ? "Save" : "Open";
    if (save) {
        if (defaultExt && *defaultExt) request.types.emplace_back(defaultExt, strnlen(defaultExt, 16));
        if (name) {
            request.name.assign(name, strnlen(name, kPanelMaxLine));
            // Only a name is proposed, never a path of its own: the folder is the start folder.
            const size_t slash = request.name.rfind('/');
            if (slash != std::string::npos) request.name.erase(0, slash + 1);
        }
    } else {
        request.types = PanelTypeList(types);
    }
    // The length is bounded by size, so a buffer filled without a terminator is not read past its
    // end.
    const std::string start(path ? path : "", path ? strnlen(path, size) : 0);
    const std::string folder = PanelDirectoryOf(start);
    // A relative start is dropped, and the empty folder makes the panel's constructor choose the
    // start itself.
    if (!folder.empty() && folder[0] == '/') request.folder = folder;
    return request;
}

int RunOwnFilePanel(bool save, char* path, size_t size, const char* types, const char* defaultExt, const char* name,
                    const char* title, int (*pump)(char*, char*, const char*, const char*))
{
    if (!path || size == 0 || !s_pRoot) return 0;
    const KFilePanelRequest request = FilePanelRequestFor(save, path, size, types, defaultExt, name, title);
    PanelPumpCall call{pump};
    std::string chosen;
    // A path as long as the buffer leaves no room for its terminator: 1024 bytes take at most 1023
    // characters. In that case, as on a cancel, the caller's buffer is left as it was.
    if (RunFilePanel(s_pRoot, request, PanelPumpShell, &call, &chosen) != 1 || chosen.size() >= size) return 0;
    std::memcpy(path, chosen.c_str(), chosen.size() + 1);
    return 1;
}
