/*
 * Runs the plug-in editor without a window: arguments become options, the editor opens as a shell
 * would open it, scripted events are played into it, and the log, pixels and output files come
 * back. RunGuiShot passes special shots to their own runners, otherwise it settles on data folder
 * and engine, loads a bank or patch and installs the App functions as callbacks. Play feeds the
 * events in, and the editor calls back into those functions, which find the run through g_view.
 * Menu, alert and dialog answers are queued, so they must come before the event that opens the
 * box.
 */
#include "GuiShot.h"
#include "UpdateService.h"
#include "RegularFile.h"

#include "CanvasShot.h"

#include "EditorShot.h"

#include "Gallery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>

#include "AtomicFile.h"
#include "PngWriter.h"
#include "HostShell.h"
#include "InstrumentBank.h"
#include "PatchBoxes.h"
#include "Storage.h"
#include "SkinSheet.h"
#include "IPluginEditor.h"
#include "KSynth_Interface.h"
#include "ShellPaths.h"
#include "ShotSession.h"
#include "PatchCalls.h"
#include "AtomicFile.h"
#include "StorageLayout.h"

// The %s inside is a marker that GuiShotUsage looks up as plain text. The string never goes
// through a printf call here, so other percent signs in it would need no doubling.
static const char* const kGuiShotUsageText =
    "usage: guishot [options]\n"
    "  --engine FILE        engine library (default: the data folder's, else the installed one)\n"
    "  --data DIR           data folder (default: the installed one)\n"
    "  --bank NAME          bank to select (default: the shell's)\n"
    "  --program N          program of the bank (from 0)\n"
    "  --patch FILE         patch file handed over as host state\n"
    "  --shell vst3|au      which shell to act as (default vst3)\n"
    "  --setting KEY=VALUE  a setting for this run (the data folder's settings file is not changed)\n"
    "  --do COMMAND         one event (see below); may repeat\n"
    "  --script FILE        events, one per line\n"
    "  --png FILE           write the editor's frame buffer after the events\n"
    "  --save-patch FILE    write the engine's host state after the events (a patch file)\n"
    "  --settings-out FILE  copy the run's settings file after the events\n"
    "  --skin-report        load the skin as the engine does and print bitmaps loaded, messages\n"
    "                       and metrics (without an engine library the editor is not opened)\n"
    "  --sheet FILE.png     write every resource of the skin with all its frames, named\n"
    "  --calls              print every call of the editor's callbacks and the host services\n"
    "                       and, after the events, where the shown patch's frames and controls lie:\n"
    "                       \"frame BOX X Y W H\", \"control BOX ID X Y W H\" (GUI pixels)\n"
    "  --network            the shells' update check and bank download, against the setting\n"
    "                       \"UpdateServer\" (use a server on this machine); alerts are answered\n"
    "                       by the events, pages opened with xdg-open, the progress logged; a\n"
    "                       download still running after the events is driven to its end\n"
    "  --gallery            a test panel of every control in the installed skin (or --data's),\n"
    "                       built in this process; events act on it, --calls prints the values\n"
    "  --display SIGNAL     a test panel whose display shows a signal at 44.1 kHz, built in this\n"
    "                       process: sine:F[:AMP], saw:F[:AMP] or noise[:AMP], then optionally\n"
    "                       ,stereo (a second channel) and ,overflow (the overflow flag)\n"
    "  --mode MODE          the display's view: time, freq, mod or phase (default time)\n"
    "  --control-panel      the control panel alone on --bank's (default \"Velmora Bass\") program\n"
    "                       --program, built in this process; events act on it\n"
    "  --canvas             the patch canvas alone, built in this process, showing --patch (a patch\n"
    "                       file) or \"Osc 1\" into the Output\n"
    "  --wire-type N        the canvas's wires: 0 Linear, 1 Curved, 2 Dangling\n"
    "%s"
    "events (GUI pixels from the top left):\n"
    "  click X Y [left|right|middle] [double] [hold] [shift] [control] [command]   (hold: not released)\n"
    "  drag X1 Y1 X2 Y2 [steps N] [right] [shift] [control]   move X Y   wheel X Y NOTCHES\n"
    "  key NAME|CHAR|CODE [control] [shift]   (names: backspace tab return escape space left up right\n"
    "                       down pageup pagedown)   idle N\n"
    "  menu ID|\"Item/Sub item\"|dismiss   alert N   (answers for the next menu or alert)\n"
    "  string \"T\" | size \"W\" \"H\" | properties \"N\" \"A\" \"D\" | open \"P\" | save \"P\" | cancel\n"
    "                       (answers for the next dialog)\n"
    "  desktop              the next file dialog asks the desktop's chooser as the shells do (portal,\n"
    "                       zenity, kdialog); without one the engine's own file panel opens, and the\n"
    "                       events after it act on the panel until it closes\n"
    "  type \"TEXT\"          a key for each character\n"
    "  shot \"FILE.png\"      the frame buffer as it is at this point of the events (with --module\n"
    "                       and the own file panel open, the log shows where it lies: \"file panel\n"
    "                       X Y W H list Y rows N x H buttons Y X0 X1\"), and what it shows: \"file\n"
    "                       panel row R TEXT\" for each row, \"file panel status TEXT\")\n"
    "example, the own panel without a desktop chooser (PATH and the session bus emptied):\n"
    "  guishot --do 'menu \"Load Patch Script...\"' --do desktop --do 'click 600 600 right shift control'\n"
    "          --do 'key down' --do 'shot panel.png' --do 'key escape'\n"
    "  guishot --module Sampler --do desktop --do 'press 6152' --do 'key down' --do 'key down'\n"
    "          --do 'key return' --do 'shot folder.png' --do 'key down' --do 'key return'\n";

// The usage with the module shots' options in their place.
static std::string GuiShotUsage()
{
    std::string text = kGuiShotUsageText;
    // Only the first marker is replaced, its two characters giving way to the module options.
    // Without a marker the text is returned unchanged.
    const size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, kModuleShotUsage);
    return text;
}

// The pointer below aims into this string, so the string has to be defined first and live as long
// as the program. Objects in one source file are initialised in the order they are written.
static const std::string g_usage = GuiShotUsage();
const char* const kGuiShotUsage = g_usage.c_str();

// The engine's host state, as a shell saves it, written whole (replacing the file atomically).
static bool SaveHostState(KSynth_Interface* engine, const std::string& path, std::string* error)
{
    // The engine makes the storage and the engine takes it back: once it exists, success and
    // failure both run down to the DeleteStorage at the end, which is why the later checks set ok
    // instead of returning.
    CStorage* storage = engine->NewStorage();
    if (!storage) {
        *error = "the engine made no storage for the host state";
        return false;
    }
    bool ok = engine->GetChunk(engine->GetBank(), 0, storage) != 0;
    // The position after GetChunk is taken as the number of bytes written, since the buffer may be
    // larger than its content. It is read only after a successful GetChunk, otherwise it stays 0.
    const uint64_t used = ok ? StoragePosition(storage) : 0;
    const unsigned char* bytes = ok ? StorageBuffer(storage) : nullptr;
    // The length must lie in 1..StorageSize. An engine that reports success but wrote nothing
    // (position 0) therefore counts as a failure, and no empty patch file replaces an existing
    // one.
    ok = ok && used <= StorageSize(storage) && used > 0 && bytes;
    if (!ok)
        *error = "the engine saved no host state";
    else if (!KAtomicFile::WriteWhole(path.c_str(), bytes, size_t(used))) {
        *error = path + ": cannot be written";
        ok = false;
    }
    engine->DeleteStorage(storage);
    return ok;
}

// Walks the arguments once, from index 1. False comes with a reason in error, and o then keeps
// whatever was read before the bad argument. A repeated plain option overwrites the earlier value,
// while --setting and --do add to their lists. The caller must pass an empty error, because a text
// already in it would be taken for a failure of the editor options below.
bool ParseGuiShotArguments(int argc, const char* const* argv, GuiShotOptions* o, std::string* error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as the value and moves i onto it, so the loop's own ++i then
        // goes on to the next option. The value is not inspected: in "--png --calls" the file name
        // is "--calls".
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) {
                *error = a + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        std::string v;
        // This option has two readers. The editor parser gets a copy of the index, so i stays on
        // the option and the module parser below can read the same value again.
        if (a == "--rate") {
            // The engine rate serves the editor shot as well as the module shot's blocks.
            int at = i;
            if (ParseEditorShotOption(argc, argv, &at, o, error) && !error->empty()) return false;
        }
        // Negative means a bad module option with its reason in error, positive means the option
        // was taken and i already stands on its last word, and 0 leaves it to the chain below.
        const int moduleArgument = ParseModuleShotArgument(argc, argv, &i, o, error);
        if (moduleArgument < 0) return false;
        if (moduleArgument > 0) continue;
        // True only says that the option belongs to the editor shot. Whether its value was right
        // is told by error, which stays empty on success.
        if (ParseEditorShotOption(argc, argv, &i, o, error)) {
            if (!error->empty()) return false;
        } else if (a == "--help" || a == "-h") {
            o->help = true;
        } else if (a == "--calls") {
            o->calls = true;
        } else if (a == "--network") {
            o->network = true;
        } else if (a == "--gallery") {
            o->gallery = true;
        } else if (a == "--control-panel") {
            o->controlPanel = true;
        } else if (a == "--canvas") {
            o->canvas = true;
        } else if (a == "--wire-type") {
            if (!value(&v)) return false;
            if (v != "0" && v != "1" && v != "2") {
                *error = "--wire-type takes 0, 1 or 2";
                return false;
            }
            // The check above leaves only the one-character texts "0", "1" and "2", so the digit's
            // distance from '0' is the number: '2' - '0' gives 2.
            o->wireType = v[0] - '0';
        } else if (a == "--display") {
            if (!value(&o->display)) return false;
            // Parsed here only to reject a bad description before anything is opened. The result
            // is dropped and the option keeps the text.
            DisplaySignal signal;
            if (!ParseDisplaySignal(o->display, &signal, error)) return false;
        } else if (a == "--mode") {
            if (!value(&o->displayMode)) return false;
            if (o->displayMode != "time" && o->displayMode != "freq" && o->displayMode != "mod" &&
                o->displayMode != "phase") {
                *error = "--mode takes time, freq, mod or phase";
                return false;
            }
        } else if (a == "--engine") {
            if (!value(&o->engine)) return false;
        } else if (a == "--data") {
            if (!value(&o->dataFolder)) return false;
        } else if (a == "--bank") {
            if (!value(&o->bank)) return false;
        } else if (a == "--patch") {
            if (!value(&o->patch)) return false;
        } else if (a == "--png") {
            if (!value(&o->png)) return false;
        } else if (a == "--save-patch") {
            if (!value(&o->savePatch)) return false;
        } else if (a == "--settings-out") {
            if (!value(&o->settingsOut)) return false;
        } else if (a == "--skin-report") {
            o->skinReport = true;
        } else if (a == "--sheet") {
            if (!value(&o->sheet)) return false;
        } else if (a == "--program") {
            if (!value(&v)) return false;
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            // An empty value needs its own test, because strtol stops at its end at once and *end
            // is 0 as for a good number. "12x" fails on *end, and a number too big for long comes
            // back as the largest or smallest long and fails the range.
            if (v.empty() || *end || n < 0 || n > 127) {
                *error = "--program takes 0..127";
                return false;
            }
            o->program = int(n);
        } else if (a == "--shell") {
            if (!value(&v)) return false;
            if (v == "vst3")
                o->shell = kShellVst3;
            else if (v == "au")
                o->shell = kShellAudioUnit;
            else {
                *error = "--shell takes vst3 or au";
                return false;
            }
        } else if (a == "--setting") {
            if (!value(&v)) return false;
            const size_t eq = v.find('=');
            // The pair becomes one line of the settings file in MakeSettingsFolder, so a line
            // break in it would create a second entry. An equals sign in first place would leave
            // an empty key.
            if (eq == std::string::npos || eq == 0 || v.find_first_of("\r\n") != std::string::npos) {
                *error = "--setting takes KEY=VALUE";
                return false;
            }
            // The split is at the first equals sign, so "A=b=c" gives the key "A" and the value
            // "b=c". An empty value is accepted.
            o->settings.push_back({v.substr(0, eq), v.substr(eq + 1)});
        } else if (a == "--do") {
            if (!value(&v)) return false;
            GuiCommand c;
            std::string why;
            if (!ParseGuiCommand(v, &c, &why)) {
                *error = "--do: " + why;
                return false;
            }
            // An empty or comment line parses well but has nothing to play, so it is left out of
            // the list.
            if (c.kind != GuiCommand::kNone) o->commands.push_back(c);
        } else if (a == "--script") {
            if (!value(&v)) return false;
            std::string text, why;
            // At most 16 MiB (16 << 20 = 16777216 bytes) are accepted for a script.
            if (!ReadRegularFile(v, size_t(16) << 20, &text, &why)) {
                *error = "cannot read the script " + why;
                return false;
            }
            if (!ParseGuiScript(text, &o->commands, &why)) {
                *error = v + ": " + why;
                return false;
            }
        } else {
            *error = "unknown option " + a;
            return false;
        }
    }
    return true;
}

namespace {

// ---------------------------------------------------------------------------------------
// The headless view: native menus, answers and the record of every call.

struct GuiMenu {
    struct Item {
        std::string text;
        // Submenu entries keep -1 here, the same number AppShowMenu returns for a dismissed menu.
        int id = -1;
        // Not owned: the submenu is another entry of GuiView::menus, which keeps it alive until
        // the run ends.
        GuiMenu* submenu = nullptr;
        // Bit 0 means disabled and bit 2 means checked, as AppSetMenuItem sets them and PrintMenu
        // shows them.
        int state = 0;
    };
    std::vector<Item> items;
};

// The state of one run, shared by RunGuiShot, Play and the callbacks. The raw pointers are
// borrowed: the log belongs to the result, the shell and the events to RunGuiShot and its caller,
// and the editor is deleted by RunGuiShot, which then clears the pointer.
struct GuiView {
    std::vector<std::string>* log = nullptr;
    CHostShell* shell = nullptr;
    // How many of the shell's recorded calls are already in the log. DrainHostCalls goes on from
    // here, so a call is logged once.
    size_t hostCallsSeen = 0;
    // First in, first out, one queue for each sort of box. An answer stays queued until a box of
    // that sort opens, however many events later.
    std::deque<GuiCommand> menuAnswers, alertAnswers, dialogAnswers;
    // The address of a GuiMenu is the handle given to the engine. Holding the menus by pointer
    // keeps these addresses fixed when the vector grows.
    std::vector<std::unique_ptr<GuiMenu>> menus;
    std::vector<CRect> invalid;   // view rectangles waiting for a paint
    // A scale of 256 stands for 1:1, as the size calculation of the first paint in RunGuiShot
    // shows.
    int width = 0, height = 0, scale = 256;
    int cursor = 0;
    IPluginEditor* editor = nullptr;
    KGUI* root = nullptr;   // the engine's root window while the editor is open
    const std::vector<GuiCommand>* commands = nullptr;   // the events, and the next one to play
    // Shared by the event loop in RunGuiShot and PumpOwnPanel, so an event played inside a file
    // panel is not played again by the loop.
    size_t next = 0;
    std::string error;   // a failed step (a shot that could not be written)
};

// The callbacks without a view argument reach the run through this pointer, so only one run can be
// active at a time. It is null outside a run, which the callbacks check for.
GuiView* g_view = nullptr;

// Adds one line to the run's log, or does nothing without a run. The attribute lets the compiler
// check the arguments against the format. A line is cut to 1023 characters by the buffer, so long
// texts such as alerts may end early in the log.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Log(const char* format, ...)
{
    if (!g_view || !g_view->log) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_view->log->push_back(text);
}

// Host-service calls recorded since the last look, into the log.
void DrainHostCalls()
{
    if (!g_view || !g_view->shell) return;
    const auto& calls = g_view->shell->Calls();
    // These lines go straight into the log, so the length limit of Log does not cut them. Draining
    // after each step puts the host calls right behind the event that caused them.
    for (; g_view->hostCallsSeen < calls.size(); ++g_view->hostCallsSeen)
        g_view->log->push_back("host: " + calls[g_view->hostCallsSeen].text);
}

GuiMenu* FindMenu(void* menu)
{
    if (!g_view || !menu) return nullptr;
    // The handle is only compared with known addresses and not followed, so an unknown or null one
    // gives nullptr. The callers then log the call and change nothing.
    for (auto& m : g_view->menus)
        if (m.get() == menu) return m.get();
    return nullptr;
}

std::string Q(const char* text)
{
    return QuoteText(text);
}

void AppInvalidateCallback(void*, int x, int y, int w, int h)
{
    Log("AppInvalidateCallback(%d, %d, %d, %d)", x, y, w, h);
    // Only noted here: PaintInvalid does the painting once the event has been handled. Position
    // and size become edges, so (10, 20, 30, 40) is stored as left 10, top 20, right 40, bottom
    // 60.
    if (g_view) g_view->invalid.push_back(CRect{x, y, x + w, y + h});
}

void* AppCreateMenu()
{
    if (!g_view) return nullptr;
    g_view->menus.emplace_back(new GuiMenu);
    void* menu = g_view->menus.back().get();
    Log("AppCreateMenu() -> menu %zu", g_view->menus.size());
    return menu;
}

int MenuNumber(void* menu)
{
    // Menus are numbered from 1 in the order they were made, and 0 stands for an unknown handle.
    // Numbers keep the log the same from run to run, which addresses would not. Destroyed menus
    // stay in the list, so their numbers are not given out again.
    for (size_t i = 0; g_view && i < g_view->menus.size(); ++i)
        if (g_view->menus[i].get() == menu) return int(i + 1);
    return 0;
}

void AppDestroyMenu(void* menu)
{
    Log("AppDestroyMenu(menu %d)", MenuNumber(menu));
    // The record stays until the run ends, so that a stale handle is still recognised.
    if (GuiMenu* m = FindMenu(menu)) m->items.clear();
}

void AppAddMenuItem(void* menu, const char* text, int id)
{
    GuiMenu* m = FindMenu(menu);
    Log("AppAddMenuItem(menu %d, %s, %d)", MenuNumber(menu), Q(text).c_str(), id);
    if (m) m->items.push_back({text ? text : "", id, nullptr, 0});
}

void AppAddMenu(void* menu, const char* text, void* submenu)
{
    GuiMenu* m = FindMenu(menu);
    Log("AppAddMenu(menu %d, %s, menu %d)", MenuNumber(menu), Q(text).c_str(), MenuNumber(submenu));
    // The submenu is looked up as well, so an unknown handle is stored as null. The entry then
    // counts as a plain item with the id -1.
    if (m) m->items.push_back({text ? text : "", -1, FindMenu(submenu), 0});
}

void AppSetMenuItem(void* menu, int index, int state)
{
    Log("AppSetMenuItem(menu %d, %d, %d)", MenuNumber(menu), index, state);
    GuiMenu* m = FindMenu(menu);
    // An index or state out of range is logged above and otherwise ignored.
    if (m && index >= 0 && size_t(index) < m->items.size() && state >= 1 && state <= 4) {
        // States 1 and 2 switch disabled on and off, 3 and 4 switch checked, and each pair leaves
        // the other's bit alone. From 0, state 1 gives 1, state 3 then gives 5, and state 2 then
        // gives 4: enabled again and still checked.
        int& s = m->items[size_t(index)].state;
        if (state <= 2)
            s = (s & ~3) | (state == 1 ? 1 : 0);
        else
            s = (s & ~4) | (state == 3 ? 4 : 0);
    }
}

void AppClearMenu(void* menu)
{
    Log("AppClearMenu(menu %d)", MenuNumber(menu));
    if (GuiMenu* m = FindMenu(menu)) m->items.clear();
}

void PrintMenu(const GuiMenu* m, int depth)
{
    // The depth limit ends the recursion even if a menu was added to itself or to one of its own
    // submenus.
    if (!m || depth > 8) return;
    // Two spaces at the top level and two more for each level below, so items at depth 2 start
    // after six.
    const std::string indent(size_t(2 * depth + 2), ' ');
    for (const auto& it : m->items) {
        if (it.text == "-" && !it.submenu) {
            Log("%s-", indent.c_str());
            continue;
        }
        std::string marks;
        if (it.state & 1) marks += " [disabled]";
        if (it.state & 4) marks += " [checked]";
        if (it.submenu) {
            Log("%s%s >%s", indent.c_str(), Q(it.text.c_str()).c_str(), marks.c_str());
            PrintMenu(it.submenu, depth + 1);
        } else {
            Log("%s%d %s%s", indent.c_str(), it.id, Q(it.text.c_str()).c_str(), marks.c_str());
        }
    }
}

// The id of the item reached by a path of item texts ("Options/Skin"), -1 when none.
int FindByPath(const GuiMenu* m, const std::string& path, int depth = 0)
{
    if (!m || depth > 8) return -1;
    const size_t slash = path.find('/');
    // Without a slash the position is npos and substr takes the whole path. For "Options/Skin" the
    // head is "Options", and the call one level down gets "Skin". A slash always separates levels,
    // so an item with a slash in its text cannot be reached by path.
    const std::string head = path.substr(0, slash);
    for (const auto& it : m->items) {
        // Disabled items are passed over as if they were absent, since a user could not pick them
        // either.
        if (it.text != head || (it.state & 1)) continue;
        // A path that ends on a submenu chooses nothing and gives -1, because only an item without
        // a submenu has an id to return.
        if (slash == std::string::npos) return it.submenu ? -1 : it.id;
        // The first enabled submenu with the right text decides. If the rest of the path fails
        // inside it, a later submenu of the same name is not tried.
        if (it.submenu) return FindByPath(it.submenu, path.substr(slash + 1), depth + 1);
    }
    return -1;
}

// Stands in for the native popup: the menu is printed to the log, and the next queued answer is
// returned at once as the chosen id. An empty queue, a "dismiss" and a path that finds nothing
// give -1. Each shown menu uses up one answer, even one that does not fit it.
int AppShowMenu(int x, int y, void* menu, void*)
{
    Log("AppShowMenu(%d, %d, menu %d):", x, y, MenuNumber(menu));
    if (g_view && g_view->editor) g_view->editor->SetModifiers(0);
    PrintMenu(FindMenu(menu), 0);
    int id = -1;
    if (g_view && !g_view->menuAnswers.empty()) {
        // Copied, because pop_front destroys the element while its text is still needed below.
        const GuiCommand a = g_view->menuAnswers.front();
        g_view->menuAnswers.pop_front();
        if (a.dismiss)
            id = -1;
        else if (a.byText) {
            id = FindByPath(FindMenu(menu), a.texts[0]);
            if (id < 0) Log("  (no item %s: dismissed)", Q(a.texts[0].c_str()).c_str());
        } else
            id = a.amount;
    }
    Log("  -> %d", id);
    return id;
}

void AppClientToScreen(int* x, int* y, void*)
{
    // The coordinates are left as they are: without a real window, client and screen positions are
    // the same.
    Log("AppClientToScreen(%d, %d)", *x, *y);
}
void AppScreenToClient(int* x, int* y, void*)
{
    Log("AppScreenToClient(%d, %d)", *x, *y);
}

void AppShowCursor(int mode, void*)
{
    Log("AppShowCursor(%d)", mode);
    if (g_view) g_view->cursor = mode;
}

void AppAboutDialog(const char* title, const char* details, const char* text, const char* notice, void*)
{
    Log("AppAboutDialog(%s, %s, %s, %s)", Q(title).c_str(), Q(details).c_str(), Q(text).c_str(), Q(notice).c_str());
}

// The next dialog answer of that kind; false (cancelled) when the next answer is another kind
// or there is none.
bool TakeDialog(const char* kind, GuiCommand* answer)
{
    if (!g_view || g_view->dialogAnswers.empty()) return false;
    *answer = g_view->dialogAnswers.front();
    // The answer is used up before its kind is compared. A "save" answer that meets an open dialog
    // cancels that dialog and is gone, so the script's answers must follow the order in which the
    // dialogs appear.
    g_view->dialogAnswers.pop_front();
    return !answer->dismiss && answer->dialog == kind;
}

// Copies an answer into a caller's buffer of `size` bytes, cut to fit.
void Answer(char* buffer, int size, const std::string& text)
{
    // Nothing is written without a buffer. Otherwise snprintf ends the text with a zero inside the
    // buffer: with a size of 4, "abcdef" becomes "abc".
    if (!buffer || size <= 0) return;
    std::snprintf(buffer, size_t(size), "%s", text.c_str());
}

int AppDialogGetString(const char* title, const char* prompt, char* text, void*)
{
    GuiCommand a;
    const bool ok = TakeDialog("string", &a);
    // The caller's buffer must hold kAppTextSize bytes, since its size is not passed in. On a
    // cancel it keeps what the caller had put there, and that is what the log line shows.
    if (ok) Answer(text, kAppTextSize, a.texts[0]);
    Log("AppDialogGetString(%s, %s) -> %d %s", Q(title).c_str(), Q(prompt).c_str(), ok ? 1 : 0, Q(text).c_str());
    return ok ? 1 : 0;
}

int AppDialogProperties(char* name, char* author, char* description, void*)
{
    GuiCommand a;
    const bool ok = TakeDialog("properties", &a);
    if (ok) {
        // A properties answer has to carry three texts, in the order name, author, description.
        // Each is cut to the size constant of its own buffer.
        Answer(name, kAppNameSize, a.texts[0]);
        Answer(author, kAppAuthorSize, a.texts[1]);
        Answer(description, kAppDescriptionSize, a.texts[2]);
    }
    Log("AppDialogProperties() -> %d %s %s %s", ok ? 1 : 0, Q(name).c_str(), Q(author).c_str(), Q(description).c_str());
    return ok ? 1 : 0;
}

int AppDialogSize(char* width, char* height, const char*, void*)
{
    GuiCommand a;
    const bool ok = TakeDialog("size", &a);
    if (ok) {
        Answer(width, kAppTextSize, a.texts[0]);
        Answer(height, kAppTextSize, a.texts[1]);
    }
    Log("AppDialogSize() -> %d %s %s", ok ? 1 : 0, Q(width).c_str(), Q(height).c_str());
    return ok ? 1 : 0;
}

int AppAlert(const char* title, const char* text, const char** buttons, int style)
{
    int count = 0;
    std::string names;
    // The button list ends with a null pointer, and a null list counts as no buttons.
    for (; buttons && buttons[count] && count < 64; ++count) names += (count ? ", " : "") + Q(buttons[count]);
    int choice = 0;
    if (g_view && !g_view->alertAnswers.empty()) {
        choice = g_view->alertAnswers.front().amount;
        g_view->alertAnswers.pop_front();
    }
    // A number past the last button picks the last one: answer 5 for two buttons becomes 1, and
    // the call returns 1001. Without a queued answer the first button is taken, giving 1000.
    if (choice >= count) choice = count > 0 ? count - 1 : 0;
    Log("AppAlert(%s, %s, [%s], %d) -> %d", Q(title).c_str(), Q(text).c_str(), names.c_str(), style, 1000 + choice);
    return 1000 + choice;
}

void Play(GuiView& view, const GuiCommand& c);

// A turn of the engine's own file panel: the next event is played (into the panel, which holds
// the mouse and the keys); kAppFileDialogOwnPanel when the events are used up, which ends it.
int PumpOwnPanel()
{
    if (!g_view || !g_view->commands || g_view->next >= g_view->commands->size()) {
        Log("  (own file panel: no events left, cancelled)");
        return kAppFileDialogOwnPanel;
    }
    // The index moves on before the event is played, because that event may itself open a panel
    // and come back here. Returning 0 keeps the panel open for another turn.
    Play(*g_view, (*g_view->commands)[g_view->next++]);
    return 0;
}

// "desktop": the dialog goes to the desktop's choosers as the shells ask them; without one
// the engine's own panel opens.
bool TakeDesktop(bool save, char* path, const char* typesOrExt, const char* name, const char* title, int* answer)
{
    // Any other front answer stays in the queue, so the caller can go on to TakeDialog with it.
    // Only a "desktop" entry is removed here.
    if (!g_view || g_view->dialogAnswers.empty() || g_view->dialogAnswers.front().dialog != "desktop") return false;
    g_view->dialogAnswers.pop_front();
    *answer = ShotDesktopDialog(save, path, typesOrExt, name, title);
    if (*answer == kAppFileDialogOwnPanel)
        Log("%s(%s) -> own panel", save ? "AppSaveFileDialog" : "AppOpenFileDialog", Q(title).c_str());
    else
        Log("%s(%s) -> %d %s", save ? "AppSaveFileDialog" : "AppOpenFileDialog", Q(title).c_str(), *answer,
            Q(path).c_str());
    return true;
}

int AppOpenFileDialog(char* path, char* types, const char*, const char* title)
{
    // A null path does not ask for a file: it is a turn of the engine's own panel, which was
    // opened after kAppFileDialogOwnPanel had been returned.
    if (!path) return PumpOwnPanel();
    int desktop = 0;
    // A "desktop" entry comes first and its result is returned as it is, including the value that
    // makes the engine open its own panel.
    if (TakeDesktop(false, path, types, nullptr, title, &desktop)) return desktop;
    GuiCommand a;
    const bool ok = TakeDialog("open", &a);
    if (ok) Answer(path, kAppPathSize, a.texts[0]);
    Log("AppOpenFileDialog(%s) -> %d %s", Q(title).c_str(), ok ? 1 : 0, Q(path).c_str());
    return ok ? 1 : 0;
}

int AppSaveFileDialog(char* path, char* name, const char* defaultExt, const char* title)
{
    if (!path) return PumpOwnPanel();
    int desktop = 0;
    if (TakeDesktop(true, path, defaultExt, name, title, &desktop)) return desktop;
    GuiCommand a;
    const bool ok = TakeDialog("save", &a);
    if (ok) Answer(path, kAppPathSize, a.texts[0]);
    Log("AppSaveFileDialog(%s, %s) -> %d %s", Q(title).c_str(), Q(name).c_str(), ok ? 1 : 0, Q(path).c_str());
    return ok ? 1 : 0;
}

int AppResize(int width, int height, int scale, void*)
{
    Log("AppResize(%d, %d, %d)", width, height, scale);
    if (g_view) {
        g_view->width = width;
        g_view->height = height;
        g_view->scale = scale;
    }
    return 1;
}

int AppGetPixelSize(int highResolution, void*)
{
    // One screen pixel for each GUI pixel whatever the argument, so the shots do not depend on the
    // display of the machine.
    Log("AppGetPixelSize(%d) -> 1", highResolution);
    return 1;
}

void LogUpdateCheck(const char* version, const char* name, const char* id, int automatic)
{
    Log("AppUpdateCheck(%s, %s, %s, %d)", Q(version).c_str(), Q(name).c_str(), Q(id).c_str(), automatic);
}

int LogBankInstall(char* list, const char* name, const char* id, KServer_Interface*)
{
    // Used without --network: the request is written down, nothing is downloaded, and 0 is
    // returned.
    Log("AppBankInstall(%s, %s, %s) -> 0", Q(list).c_str(), Q(name).c_str(), Q(id).c_str());
    return 0;
}

// With --network: the shells' own update check and bank install, their alerts answered by the
// script, the page opening and the progress window written down.
bool NetworkOpenUrl(const char* url)
{
    const bool ok = UpdateOpenUrlWithXdg(url);
    Log("open page %s -> %d", Q(url).c_str(), ok ? 1 : 0);
    return ok;
}
void* NetworkProgressOpen(const char* text)
{
    Log("progress open %s", Q(text).c_str());
    // Only the address matters, as a handle that is not null. The progress functions here ignore
    // the handle they are given.
    static int window;
    return &window;
}
void NetworkProgressSet(void*, double) {}
void NetworkProgressClose(void*)
{
    Log("progress close at %.3f", UpdateServiceProgress());
}

// A copy of the data folder whose entries link to the original, with its own settings file.
struct SettingsFolder {
    std::string path;
    ~SettingsFolder()
    {
        // An empty path means that no folder was made, as in a run without --setting.
        if (path.empty()) return;
        std::string cmd;
        // Links and the settings file only: the linked folders themselves are left alone.
        for (const char* name : {"Patches", "Skins", "Presets", "Waveforms", "Mervane.framework", "Aurelith.ini"})
            unlink((path + "/" + name).c_str());
        rmdir(path.c_str());
    }
};

// Gives the run its own settings while sharing the large folders by link, so the file in the data
// folder is left as it was. The data path must be absolute, because a relative link target would
// be looked up from the temporary folder. RunGuiShot resolves a --data folder with realpath first.
bool MakeSettingsFolder(const std::string& data, const GuiShotOptions& o, SettingsFolder* folder, std::string* error)
{
    // mkdtemp writes the chosen name over the six X characters, so this must be an array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/guishot-XXXXXX";
    if (!mkdtemp(tmpl)) {
        *error = "cannot make a temporary folder";
        return false;
    }
    // Set before the first link is made, so that the destructor of SettingsFolder also clears up
    // after a failure further down.
    folder->path = tmpl;
    for (const char* name : {"Patches", "Skins", "Presets", "Waveforms", "Mervane.framework"}) {
        const std::string from = data + "/" + name;
        struct stat st;
        // An entry that the data folder does not have is skipped without an error. Only a link
        // that cannot be made stops the run.
        if (stat(from.c_str(), &st) == 0 && symlink(from.c_str(), (folder->path + "/" + name).c_str()) != 0) {
            *error = "cannot link " + from;
            return false;
        }
    }
    // The original settings, with the given keys replaced or added.
    std::vector<std::string> lines;
    // Read without waiting: a settings file that is a FIFO or a device counts as none.
    std::string old, why;
    if (!ReadRegularFile(data + "/Aurelith.ini", size_t(16) << 20, &old, &why)) old.clear();
    std::istringstream in(old);
    for (std::string line; std::getline(in, line);) {
        // The file is written with "\r\n" below, so a carriage return kept here would end up
        // doubled.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        bool replaced = false;
        // The key is compared together with the " = " after it. For the key "Skin" the first 7
        // characters must be "Skin = ", so a line "SkinSize = 2" is not mistaken for it.
        for (const auto& kv : o.settings)
            if (line.compare(0, kv.first.size() + 3, kv.first + " = ") == 0) replaced = true;
        if (!replaced && !line.empty()) lines.push_back(line);
    }
    for (const auto& kv : o.settings) {
        // A value with a space is put in quotes: Skin=Dark Blue is written as Skin = "Dark Blue".
        const bool quote = kv.second.find(' ') != std::string::npos;
        lines.push_back(kv.first + " = " + (quote ? "\"" + kv.second + "\"" : kv.second));
    }
    std::ofstream out(folder->path + "/Aurelith.ini", std::ios::binary);
    for (const auto& l : lines) out << l << "\r\n";
    if (!out) {
        *error = "cannot write the temporary settings";
        return false;
    }
    return true;
}

// The run's settings file (empty when the run has none), written whole (replaced atomically).
bool CopySettings(const std::string& data, const std::string& out, std::string* error)
{
    std::string text, why;
    struct stat st;
    // The stat call tells a missing file from an unreadable one. A missing file gives an empty
    // copy, while one that exists but cannot be read is an error.
    if (stat((data + "/Aurelith.ini").c_str(), &st) == 0 &&
        !ReadRegularFile(data + "/Aurelith.ini", size_t(16) << 20, &text, &why)) {
        *error = "cannot read the settings " + why;
        return false;
    }
    if (!KAtomicFile::WriteWhole(out.c_str(), reinterpret_cast<const unsigned char*>(text.data()), text.size())) {
        *error = out + ": cannot be written";
        return false;
    }
    return true;
}

void PaintInvalid(GuiView& view)
{
    // As the view's drawRect: every invalidated rectangle is painted, then shown.
    std::vector<CRect> rects;
    // Painting may invalidate more rectangles. Swapping the list out first keeps the loop's vector
    // unchanged, and the new rectangles wait for the next call.
    rects.swap(view.invalid);
    for (const CRect& r : rects) view.editor->Paint(&view, r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// Plays one event and paints what it changed. It is called from the event loop and, while the
// engine's own file panel is open, from inside a callback of an earlier Play. Only answers are
// stored for later; the other events act on the editor before the function returns.
void Play(GuiView& view, const GuiCommand& c)
{
    IPluginEditor* e = view.editor;
    const int H = e->GetYRes();
    auto mouse = [&](uint32_t code, int x, int y, uint32_t flags) {
        Log("event %c%c%c%c (%d, %d) flags %u", char(code >> 24), char(code >> 16), char(code >> 8), char(code), x, y,
            flags);
        // Scripts count y from the top and the editor from the bottom: with a height of 700, y 100
        // is passed as 600. The log line above keeps the script's value.
        e->Mouse(code, x, H - y, flags);   // the shells hand GUI pixels with y upward
        DrainHostCalls();
        PaintInvalid(view);
    };
    auto modifiers = [&](int word) { e->SetModifiers(word); };
    // Clicks, drags and moves are played by the shared gesture code through the two functions
    // above, so the logging, the flipped y and the painting happen for each mouse event of a
    // gesture.
    if (PlayPointerGesture(c, mouse, modifiers)) return;
    switch (c.kind) {
    case GuiCommand::kClick:
    case GuiCommand::kDrag:
    case GuiCommand::kMove: break;   // played above
    case GuiCommand::kWheel:
        // The wheel event has no room for a position, as its y argument carries the distance. The
        // pointer is therefore moved to the place first.
        mouse(kMouseMMOV, c.x, c.y, 0);
        modifiers(c.modifiers);
        // One notch counts 120, so -2 notches are sent as -240.
        Log("event WEEL %d", c.amount * 120);
        e->Mouse(kMouseWEEL, 0, c.amount * 120, 0);
        DrainHostCalls();
        PaintInvalid(view);
        // Modifiers stay set in the editor until they are changed, so they are cleared here or the
        // next event would see them as held.
        modifiers(0);
        break;
    case GuiCommand::kKey: {
        if (c.modifiers) modifiers(c.modifiers);
        const int used = e->Key(kKeyDown, c.amount);
        if (c.modifiers) modifiers(0);
        Log("event KYDN %d -> %d", c.amount, used);
        DrainHostCalls();
        if (view.root) view.root->SendDirtyRects();   // what the key changed, shown now
        PaintInvalid(view);
        break;
    }
    case GuiCommand::kIdle:
        for (int i = 0; i < c.amount; ++i) {
            // With --network a running download needs real time between the ticks.
            if (UpdateServiceBusy()) usleep(10000);
            e->Idle();
            DrainHostCalls();
            PaintInvalid(view);
        }
        break;
    // Answers are only queued here. They take effect when a later event makes the editor open a
    // menu, an alert or a dialog.
    case GuiCommand::kMenu: view.menuAnswers.push_back(c); break;
    case GuiCommand::kAlert: view.alertAnswers.push_back(c); break;
    case GuiCommand::kDialog: view.dialogAnswers.push_back(c); break;
    case GuiCommand::kType:
        // Read as unsigned bytes, so a byte above 127 arrives as 128..255 and not as a negative
        // key code.
        for (unsigned char ch : c.texts[0]) {
            const int used = e->Key(kKeyDown, ch);
            Log("event KYDN %d -> %d", ch, used);
            DrainHostCalls();
            if (view.root) view.root->SendDirtyRects();
            PaintInvalid(view);
        }
        break;
    case GuiCommand::kShot: {
        // Changes still waiting are painted first, so the picture shows the state after the
        // previous event.
        if (view.root) view.root->SendDirtyRects();
        PaintInvalid(view);
        const int w = e->GetXRes(), h = e->GetYRes();
        const uint32_t* p = e->GetPixels(0, 0);
        if (!p || !WritePng(c.texts[0].c_str(), p, w, h)) {
            // Only the first failure is kept, and the remaining events are still played.
            // RunGuiShot turns it into a failed run after the loop.
            if (view.error.empty()) view.error = "cannot write " + c.texts[0];
        } else {
            Log("shot %s", c.texts[0].c_str());
        }
        break;
    }
    case GuiCommand::kPress:
    case GuiCommand::kTurn:
    case GuiCommand::kRoll:
    case GuiCommand::kChoose:
    case GuiCommand::kTouch:
    case GuiCommand::kDrop:
    case GuiCommand::kPiano:
    case GuiCommand::kSelect:
    case GuiCommand::kBlock: Log("(event of a module panel ignored in the editor: give --module)"); break;
    case GuiCommand::kNone: break;
    }
}

}   // namespace

// The engine's state for the program, as a host saves it, written whole (replaced
// atomically); false with a reason.
// The skin of the data folder through this process's own resource manager, as the engine
// loads it: the report and the sheet.
bool LookAtSkin(const GuiShotOptions& o, const char* data, GuiShotResult* r)
{
    std::string sheetError;
    // The sheet is drawn inside the callback because that is where the loaded resources are handed
    // over. Its error is carried out through sheetError, and the report is stored in r even when
    // the sheet fails.
    const SkinReport report = LoadSkinReport(data, [&](CResource& res, SkinReport&) {
        if (!o.sheet.empty()) WriteSkinSheet(res, o.sheet.c_str(), &sheetError);
    });
    r->skinReport = FormatSkinReport(report);
    r->skinComplete = report.Complete();
    if (!sheetError.empty()) {
        r->error = sheetError;
        return false;
    }
    return true;
}

// Returns 0 on success and 1 with a reason in r->error. The log is filled as the run goes, so
// after a failure it still shows how far the run got.
int RunGuiShot(const GuiShotOptions& o, GuiShotResult* r)
{
    // The first mode that applies wins and the rest of the options are left to it. With both
    // --gallery and --canvas, the gallery runs.
    if (!o.editor.empty()) return RunEditorShot(o, r);
    if (WantsModuleShot(o)) return RunModuleShot(o, r);
    if (!o.display.empty()) return RunDisplayPanel(o, r);
    if (o.gallery) return RunGallery(o, r);
    if (o.controlPanel) return RunControlPanel(o, r);
    if (o.canvas) return RunCanvasShot(o, r);
    char library[kShellPathSize], data[kShellPathSize];
    if (!o.dataFolder.empty()) {
        char* full = realpath(o.dataFolder.c_str(), nullptr);
        if (!full) {
            r->error = "no data folder " + o.dataFolder;
            return 1;
        }
        std::snprintf(data, sizeof data, "%s", full);
        std::free(full);
    } else if (!ShellDataFolder(data, sizeof data)) {
        r->error = "no installed data folder; give --data";
        return 1;
    }
    // Looking at the skin needs no engine, so a missing library is tolerated further down when one
    // of these is asked for.
    const bool lookAtSkin = o.skinReport || !o.sheet.empty();
    if (!o.engine.empty()) {
        // The shells load the engine from an absolute path only.
        char* full = realpath(o.engine.c_str(), nullptr);
        if (!full) {
            r->error = "no engine library " + o.engine;
            return 1;
        }
        std::snprintf(library, sizeof library, "%s", full);
        // The engine is chosen in this order: --engine, then one inside the data folder, then the
        // installed one.
        std::free(full);
    } else if (access((std::string(data) + "/Mervane.framework/Mervane").c_str(), R_OK) == 0) {
        // A data folder that holds an engine, as an installed one does: that engine.
        char* full = realpath((std::string(data) + "/Mervane.framework/Mervane").c_str(), nullptr);
        std::snprintf(library, sizeof library, "%s", full ? full : "");
        std::free(full);
    } else if (!ShellEngineLibraryPath(library, sizeof library) || (lookAtSkin && access(library, R_OK) != 0)) {
        if (!lookAtSkin) {
            r->error = "no installed engine library; give --engine";
            return 1;
        }
        library[0] = 0;   // only the skin is looked at
    }
    std::vector<unsigned char> patch;
    if (!o.patch.empty()) {
        std::string bytes, why;
        // The limit for a patch is 256 MiB, 16 times that of scripts and settings.
        if (!ReadRegularFile(o.patch, size_t(256) << 20, &bytes, &why)) {
            r->error = "cannot read the patch file " + why;
            return 1;
        }
        patch.assign(bytes.begin(), bytes.end());
        // Read here as the engine reads a host state: a damaged patch fails the run (the
        // engine itself would only report it and show an empty program).
        CStorage image;
        image.SetBuffer(patch.data(), unsigned(patch.size()));
        CInstrumentBox* check = CInstrumentBank::ReadPatchImage(&image, o.patch.c_str());
        if (!check) {
            r->error = "the patch file is damaged: " + o.patch;
            return 1;
        }
        // The box served only to show that the bytes can be read. The engine gets the raw bytes
        // later and builds its own.
        delete check;
    }
    // Declared before the view and the shell, so it is destroyed after them: the temporary folder
    // is still there while the shell shuts down.
    SettingsFolder settings;
    if (!o.settings.empty()) {
        if (!MakeSettingsFolder(data, o, &settings, &r->error)) return 1;
        // From here on data names the temporary folder, so the skin, the engine and the settings
        // copy at the end all work with the changed settings.
        std::snprintf(data, sizeof data, "%s", settings.path.c_str());
    }
    if (lookAtSkin && !LookAtSkin(o, data, r)) return 1;
    if (!library[0]) return 0;   // no engine: the skin was all there was to look at

    GuiView view;
    view.log = &r->log;
    g_view = &view;
    // Clears g_view on each return path. Being declared after view and before shell, it runs once
    // the shell is gone and before the view goes.
    struct Reset {
        ~Reset() { g_view = nullptr; }
    } reset;

    CHostShell shell(o.shell);
    view.shell = &shell;
    if (!shell.LoadEngine(library, data)) {
        r->error = std::string("no engine could be made from ") + library;
        return 1;
    }
    KSynth_Interface* engine = shell.Synth();
    engine->SetHostName("guishot");
    engine->SetHostVersion("");
    shell.ScanBanks();
    shell.RegisterBanks();
    int bank = -1;
    if (!o.bank.empty()) {
        int index = shell.FindBankIndex(o.bank.c_str());
        // A bank kept as an archive is listed with a mark after its name, so the plain name given
        // by the user is tried again with the mark added.
        if (index < 0) index = shell.FindBankIndex((o.bank + kArchiveBankMark).c_str());
        if (index < 0) {
            r->error = "no bank \"" + o.bank + "\" in " + std::string(data) + "/Patches";
            return 1;
        }
        // The name is taken from the list and not from the option, so that it includes the mark
        // when the second search found the bank.
        bank = shell.SelectBank(shell.Banks().Name(index));
    } else {
        bank = o.shell == kShellVst3 ? shell.SelectDefaultBank("Velmora Effect") : shell.SelectBank("Velmora Bass");
    }
    if (!o.patch.empty()) {
        CStorage* storage = engine->NewStorage();
        if (!storage) {
            r->error = "the engine made no storage for the patch";
            return 1;
        }
        // An empty vector may return a null data pointer, so the engine is given a real address
        // together with the length 0.
        static const unsigned char kNothing[1] = {0};
        engine->FillStorage(storage, patch.empty() ? kNothing : patch.data(), int(patch.size()));
        // The patch takes the place of program o.program in the chosen bank, or in bank 0 when
        // none was selected. If SetChunk hands a storage back, it is released here through the
        // engine that made it.
        if (CStorage* back = engine->SetChunk(bank >= 0 ? bank : 0, o.program, storage)) engine->DeleteStorage(back);
    } else if (bank >= 0) {
        engine->LoadProgram(bank, o.program);
    }
    DrainHostCalls();

    // Opening, as the shells' view does it.
    IPluginEditor* editor = KCreatePluginEditor(&shell);
    if (!editor) {
        r->error = "no editor could be made";
        return 1;
    }
    view.editor = editor;
    Log("Open(1024, 700)");
    // The callbacks can be installed only on an open editor with its root window, so a failed Open
    // ends the run before any of them is set.
    view.root = editor->Open(1024, 700, &view);
    if (!view.root) {
        DrainHostCalls();
        delete editor;
        r->error = "the engine opened no editor";
        return 1;
    }
    r->editorOpened = true;
    DrainHostCalls();
    editor->SetAppInvalidateCallback(AppInvalidateCallback);
    editor->SetAppCreateMenu(AppCreateMenu);
    editor->SetAppDestroyMenu(AppDestroyMenu);
    editor->SetAppAddMenuItem(AppAddMenuItem);
    editor->SetAppShowMenu(AppShowMenu);
    editor->SetAppAddMenu(AppAddMenu);
    editor->SetAppClientToScreen(AppClientToScreen);
    editor->SetAppScreenToClient(AppScreenToClient);
    editor->SetAppSetMenuItem(AppSetMenuItem);
    editor->SetAppClearMenu(AppClearMenu);
    editor->SetAppAlert(AppAlert);
    editor->SetAppShowCursor(AppShowCursor);
    editor->SetAppOpenFileDialog(AppOpenFileDialog);
    editor->SetAppSaveFileDialog(AppSaveFileDialog);
    editor->SetAppAboutDialog(AppAboutDialog);
    editor->SetAppDialogGetString(AppDialogGetString);
    editor->SetAppDialogProperties(AppDialogProperties);
    editor->SetAppDialogSize(AppDialogSize);
    if (o.network) {
        editor->SetAppUpdateCheck(::AppUpdateCheck);
        editor->SetAppBankInstall(::AppBankInstall);
        KUpdateServices services;
        // The update alerts go through the same function as the editor's own, so "alert N" events
        // answer both from one queue.
        services.alert = AppAlert;
        services.openUrl = NetworkOpenUrl;
        services.progressOpen = NetworkProgressOpen;
        services.progressSet = NetworkProgressSet;
        services.progressClose = NetworkProgressClose;
        UpdateSetServices(services);
        UpdateSetDataFolder(data);
        shell.SetEditor(editor);
    } else {
        editor->SetAppUpdateCheck(LogUpdateCheck);
        editor->SetAppBankInstall(LogBankInstall);
    }
    editor->SetAppResize(AppResize);
    editor->SetAppGetPixelSize(AppGetPixelSize);
    Log("callbacks installed: the 20 of the root window, update check and bank install");
    view.width = editor->GetXRes();
    view.height = editor->GetYRes();
    view.scale = editor->GetScale();
    Log("Start(%d, %d) at scale %d", view.width, view.height, view.scale);
    editor->Start(view.width, view.height, &view);
    DrainHostCalls();
    // The first draw of the whole view.
    const int S = editor->GetScale();
    // The whole view is painted next, so rectangles noted during Start would only be painted
    // twice.
    view.invalid.clear();
    // The size is scaled from GUI pixels to view pixels: 1024 at scale 256 stays 1024, and at 384
    // it becomes 1536. The product is formed in 64 bits so that it cannot overflow an int.
    editor->Paint(&view, 0, 0, int(int64_t(editor->GetXRes()) * S / 256), int(int64_t(editor->GetYRes()) * S / 256));
    editor->Idle();
    DrainHostCalls();
    PaintInvalid(view);

    // The events in order; a file panel of the engine's own plays the ones after its dialog.
    view.commands = &o.commands;
    // The index lives in the view and not in the loop, because an event that opens the engine's
    // own file panel plays the following events from inside this Play call.
    for (view.next = 0; view.next < o.commands.size();) Play(view, o.commands[view.next++]);
    if (!view.error.empty()) {
        editor->Close();
        delete editor;
        view.editor = nullptr;
        r->error = view.error;
        return 1;
    }
    // A download still running ends here (the editor's idle keeps ticking; at most a minute).
    for (int i = 0; o.network && UpdateServiceBusy() && i < 6000; ++i) {
        editor->Idle();
        DrainHostCalls();
        usleep(10000);
    }
    // Where the shown patch's frames and controls lie, for scripts.
    if (o.calls)
        for (const std::string& line : ListShownPatch(view.root)) r->log.push_back(line);
    // The host state is taken after the last event and while the editor is still open, so it
    // includes what the events changed.
    if (!o.savePatch.empty() && !SaveHostState(engine, o.savePatch, &r->error)) {
        editor->Close();
        delete editor;
        view.editor = nullptr;
        return 1;
    }
    // Has to happen before the function returns, since a temporary settings folder is removed with
    // its file at that point.
    if (!o.settingsOut.empty() && !CopySettings(data, o.settingsOut, &r->error)) {
        editor->Close();
        delete editor;
        view.editor = nullptr;
        return 1;
    }

    r->width = editor->GetXRes();
    r->height = editor->GetYRes();
    r->scale = editor->GetScale();
    // The pixels are copied because the buffer belongs to the editor, which is deleted below. It
    // holds width times height values of 32 bits. Without a buffer the result keeps an empty
    // picture.
    if (const uint32_t* p = editor->GetPixels(0, 0)) r->pixels.assign(p, p + size_t(r->width) * size_t(r->height));
    Log("Close()");
    editor->Close();
    DrainHostCalls();
    editor->Close();   // a second close changes nothing
    delete editor;
    view.editor = nullptr;
    // Closing and deleting the editor may call host services too, and this last look brings those
    // calls into the log.
    DrainHostCalls();
    return 0;
}
