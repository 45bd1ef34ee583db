// guishot --module, --panels and --list-factories: see ModuleShot.h.
//
// The clocks are played as in the gallery: each mouse event advances the GUI clock by 50 ms and
// the knobs' monotonic clock by 0.05 s, an idle tick the GUI clock by 33 ms, so that scripted
// drags end at repeatable values.
#include "ModuleShot.h"

#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Box.h"
#include "ComponentRegistry.h"
#include "GuiShot.h"
#include "HostOptions.h"
#include "HostShell.h"
#include "Instrument.h"
#include "KSynth.h"
#include "KServer_Interface.h"
#include "Machine.h"
#include "MsgBox.h"
#include "MachineRegistry.h"
#include "Param.h"
#include "Storage.h"
#include "PatchBoxes.h"
#include "PatchText.h"
#include "PluginEditor.h"
#include "PngWriter.h"
#include "ShotSession.h"
#include "Tables.h"
#include "editor/ComponentWindow.h"
#include "editor/Frame.h"
#include "gui/Component.h"
#include "gui/Composites.h"
#include "gui/Controls.h"
#include "gui/Display.h"
#include "gui/FilePanel.h"
#include "gui/KGUI.h"
#include "gui/PopupControls.h"
#include "gui/Resource.h"
#include "gui/SkinMetrics.h"
#include "gui/TextDraw.h"
#include "gui/WaveControl.h"
#include "gui/editors/EditorDisplays.h"
#include "gui/editors/EnvelopeControl.h"
#include "Containers.h"
#include "gui/editors/EqResponse.h"
#include "gui/editors/StickControl.h"
#include "gui/editors/FilterPlotControl.h"
#include "SignalBuffer.h"
#include "panels/controllers/ControllerPanels.h"
#include "modules/generators/Oscillator.h"
#include "modules/generators/Oscillator2.h"
#include "modules/generators/Pad.h"
#include "modules/controllers/Keyboard.h"
#include "panels/controllers/KeyboardPanel.h"
#include "panels/controllers/PatternPanel.h"
#include "modules/controllers/Pattern.h"
#include "gui/editors/EnvelopeControl.h"
#include "gui/editors/BitPatternControl.h"
#include "gui/editors/EditorDisplays.h"
#include "modules/effects-dynamics/BitMangler.h"
#include "modules/modulators/Step.h"
#include "panels/effects-dynamics/DynamicsPanels.h"
#include "panels/samplers/SamplerPanels.h"
#include "gui/editors/SampleControl.h"
#include "modules/samplers/SampleList.h"

// Adjacent literals join into one string, so a row that loses its "\n" runs into the next one. The
// rows on --dump-panel are also the written form of the line formats printed by the Dump functions
// below; a change to those formats has to be made here too.
const char* const kModuleShotUsage =
    "  --module TYPE        a module's panel in its frame (any letter case; \"Output\": the Output\n"
    "                       box), built in this process with a recording host; the module feeds\n"
    "                       an Output box when it carries audio; the picture is the frame alone\n"
    "  --patch-line TEXT    a patchtool description line after the module's (boxes named as\n"
    "                       patchtool names them: \"Controller1\"); may repeat\n"
    "  --set PARAM=V        a parameter of the module (short name, as patchtool's set)\n"
    "  --set-right PARAM=V  the second (right) value of a parameter edited apart on two channels,\n"
    "                       its control then editing that value\n"
    "  --expanded 0|1       the panel's display collapsed or expanded\n"
    "  --dump-panel         after the events, per control: id, kind, rectangle in the picture\n"
    "                       (x y w h), parameter or \"-\", value, then the item a combo shows or\n"
    "                       the LED on/off/alt of a switch; then the panel's cells and status line,\n"
    "                       its level meters (\"meter x y w h dB frame\") and an oscillator's\n"
    "                       \"preview request N\"; a pad's \"pad rebuild R waveform W\";\n"
    "                       the scope panel's feed (\"scope trace T overlay O\n"
    "                       ring start S span N marker on|off P\"); an editor display's buttons\n"
    "                       (\"CLASS:ID\"), \"editor CLASS x y w h\", its line and play marker;\n"
    "                       a bar display's place, scale and curve (\"bars x y w h N yscale S\n"
    "                       labels L curve LOW..HIGH Hz G dB\") and its bars (\"bar values V1 ... VN\");\n"
    "                       the bit-shuffle panel's editor\n"
    "                       (\"bitpattern cells N map E0 .. E15\") and its module's tables\n"
    "                       (\"bitshuffle pattern E0 .. E15 words W0 .. W15\", words in hex);\n"
    "                       an envelope editor's data (\"editor data count N markers A B steps S\",\n"
    "                       \"editor values\", \"editor trail\" of lit steps as STEP:BRIGHTNESS)\n"
    "                       and a step sequencer's pattern slots (\"step slots\" 1 or 0 each);\n"
    "                       a sample panel's caption line,\n"
    "                       \"entry S/N\", \"frames F\", \"sample NAME\", \"view V\", \"region on|off A B\",\n"
    "                       \"play P\" and \"markers\" with the marked keys; the captions of the\n"
    "                       controls (\"caption X Y W H TEXT ID\", a combo's shown item as \"item ...\",\n"
    "                       the title bar's texts as \"title ...\", each with \" cut\" when its text\n"
    "                       does not fit), the modulation and link lights (\"modled X Y W H\")\n"
    "  --click ID           press ID       --rclick ID   press ID right\n"
    "  --drag ID:DY         turn ID DY     --wheel ID:N  roll ID N\n"
    "  --combo ID=ITEM      choose ID ITEM --touch ID    touch ID\n"
    "  --ticks N            idle N (each: 33 ms of the GUI clock, one idle of the panels)\n"
    "  --blocks N           block N: N audio blocks of 256 frames through the module's patch, with\n"
    "  --note, --cc, --input-signal, --rate, --tempo   as mervane-host takes them (44100 Hz,\n"
    "                       120 BPM unless given); each block prints its output's peaks\n"
    "  --panels [NAME,...]  a sheet of every editor panel (or the named ones) on module defaults,\n"
    "                       collapsed and expanded, named; the fallback panel for names that have\n"
    "                       no panel of their own\n"
    "  --list-factories     the panel registry's names, then the editor names on the fallback\n"
    "  --fallback-panel     the module shows the fallback panel, as one without a panel would\n"
    "module panel events (--do, --script; ID: a control's command id):\n"
    "  press ID|CLASS[:ID] [right] [shift] [control] [double]   (CLASS: the first window of that\n"
    "                       class in the panel, \"display\"; :ID its child of that id)\n"
    "  turn ID DY   roll ID N   choose ID ITEM (number from 0, or text)   touch ID   drop \"PATH\"\n"
    "  open \"PATH\" | save \"PATH\" | string \"TEXT\" | cancel   the answer of the next file or text\n"
    "                       dialog a panel asks for (answers are taken in order; one of another\n"
    "                       kind cancels the dialog)\n"
    "  menu ID|TEXT|dismiss   the answer of the next menu a control shows (in order)\n"
    "  select LO HI         a sample panel's selection, in frames (as given, not clamped)\n"
    "  block N\n"
    "  piano NOTE [shift] [double]   a click on a key of the \"Keyboard\" piano (low on a white key,\n"
    "                       in the middle of a black one); the dump then adds the key ring's\n"
    "                       entries since the panel attached, the pressed keys with their flags\n"
    "                       and the sounding notes with their velocities\n";

namespace {

// ---------------------------------------------------------------------------------------
// Options.

bool ParseCount(const std::string& text, long low, long high, int* out)
{
    // An empty text has to be refused here, because strtol would stop at once on the terminator
    // and return 0, which passes the test for leftover characters and would count as a given 0.
    if (text.empty() || text.size() > 12) return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The character where strtol stopped must be the terminator: "12" stops at the end and is
    // stored as 12, "12a" stops at the "a" and fails. The range is tested on the long, before the
    // narrowing to int.
    if (!end || *end || v < low || v > high) return false;
    *out = int(v);
    return true;
}

}   // namespace

// Returns 1 when the argument was taken, -1 with the reason in error, and 0 when it is not one of
// these options, so that the caller can try its own. When an option has a value, *i is left on
// that value, and the caller's loop steps past it.
int ParseModuleShotArgument(int argc, const char* const* argv, int* i, GuiShotOptions* o, std::string* error)
{
    const std::string a = argv[*i];
    ModuleShotOptions& m = o->moduleShot;
    // Moves the caller's index onto the option's value and copies it. With the option as the last
    // argument it sets the error and leaves the index alone. The value may itself begin with a
    // dash, which "--set" and the drag distances rely on.
    auto value = [&](std::string* out) {
        if (*i + 1 >= argc) {
            *error = a + " needs a value";
            return false;
        }
        *out = argv[++*i];
        return true;
    };
    // A short form as the event line it stands for.
    auto event = [&](const std::string& line) {
        GuiCommand c;
        std::string why;
        // The short options are turned into script lines and go through the script's own parser,
        // so "--click 5" and the event "press 5" give the same command and the same checks. The
        // option's name is put before the parser's reason.
        if (!ParseGuiCommand(line, &c, &why)) {
            *error = a + ": " + why;
            return -1;
        }
        o->commands.push_back(c);
        return 1;
    };
    std::string v;
    if (a == "--module") {
        if (!value(&m.module)) return -1;
        if (m.module.empty()) {
            *error = "--module needs a module type";
            return -1;
        }
        return 1;
    }
    if (a == "--patch-line") {
        if (!value(&v)) return -1;
        // Build joins the patch lines with line ends into one description. A line end inside a
        // value would smuggle in a second line and shift the line numbers of the text that
        // follows.
        if (v.find_first_of("\r\n") != std::string::npos) {
            *error = "--patch-line takes one line";
            return -1;
        }
        m.patchLines.push_back(v);
        return 1;
    }
    if (a == "--set") {
        if (!value(&v)) return -1;
        if (v.find('=') == std::string::npos || v.find_first_of("\r\n") != std::string::npos) {
            *error = "--set takes PARAM=VALUE";
            return -1;
        }
        m.settings.push_back(v);
        return 1;
    }
    if (a == "--set-right") {
        if (!value(&v)) return -1;
        if (v.find('=') == std::string::npos || v.find_first_of("\r\n") != std::string::npos) {
            *error = "--set-right takes PARAM=VALUE";
            return -1;
        }
        m.rightSettings.push_back(v);
        return 1;
    }
    if (a == "--expanded") {
        if (!value(&v)) return -1;
        if (v != "0" && v != "1") {
            *error = "--expanded takes 0 or 1";
            return -1;
        }
        // Expanded is a number and not a flag, because Build treats a negative value as "not
        // given" and then leaves the panel's own state as it is.
        m.expanded = v[0] - '0';
        return 1;
    }
    if (a == "--dump-panel") {
        m.dumpPanel = true;
        return 1;
    }
    if (a == "--list-factories") {
        m.listFactories = true;
        return 1;
    }
    if (a == "--fallback-panel") {
        m.fallbackPanel = true;
        return 1;
    }
    if (a == "--panels") {
        m.panels = true;
        // An optional list of names: the next argument unless it is an option.
        if (*i + 1 < argc && argv[*i + 1][0] != '-') {
            // The list is one argument, so names with spaces need quoting as a whole. An empty
            // argument is taken as an empty list, which leaves panelNames empty and so means every
            // panel.
            const std::string list = argv[++*i];
            size_t start = 0;
            // Splits at the commas and drops empty pieces: "A,,B" gives A from 0 to 1, nothing at
            // 2, and B from 3. At the last piece the comma is set to the list's length, so start
            // becomes length + 1 and the loop ends.
            while (start <= list.size()) {
                size_t comma = list.find(',', start);
                if (comma == std::string::npos) comma = list.size();
                if (comma > start) m.panelNames.push_back(list.substr(start, comma - start));
                start = comma + 1;
            }
        }
        return 1;
    }
    if (a == "--click" || a == "--rclick" || a == "--touch") {
        if (!value(&v)) return -1;
        // The three options differ in the verb and in the trailing word: "--rclick 7" becomes
        // "press 7 right", "--touch 7" becomes "touch 7". The value is passed on as it is, so the
        // CLASS:ID form works here too.
        return event((a == "--touch" ? "touch " : "press ") + v + (a == "--rclick" ? " right" : ""));
    }
    if (a == "--drag" || a == "--wheel") {
        if (!value(&v)) return -1;
        // The last colon divides target and amount, since a target may hold a colon of its own:
        // "CLASS:5:20" is split into the target "CLASS:5" and the amount 20.
        const size_t colon = v.rfind(':');
        if (colon == std::string::npos) {
            *error = a + (a == "--drag" ? " takes ID:DY" : " takes ID:N");
            return -1;
        }
        return event((a == "--drag" ? "turn " : "roll ") + v.substr(0, colon) + " " + v.substr(colon + 1));
    }
    if (a == "--combo") {
        if (!value(&v)) return -1;
        // The first equals sign divides id and item, so an item's text may contain further ones:
        // "4=a=b" chooses the item "a=b" of control 4.
        const size_t eq = v.find('=');
        if (eq == std::string::npos) {
            *error = "--combo takes ID=ITEM";
            return -1;
        }
        GuiCommand c;
        c.kind = GuiCommand::kChoose;
        // The command is built directly and not through an event line, so that the item's text
        // needs no quoting. A target with a window class is turned down: this option takes a plain
        // id.
        if (!ParseControlTarget(v.substr(0, eq), &c) || !c.windowClass.empty()) {
            *error = "--combo: bad control \"" + v.substr(0, eq) + "\"";
            return -1;
        }
        const std::string item = v.substr(eq + 1);
        // A text that is wholly a number from 0 to 65535 is an index, whatever the items are
        // called: "3" picks the fourth item, while "3 dB" fails the count and is looked up as
        // text.
        if (!ParseCount(item, 0, 65535, &c.amount)) {
            if (item.empty()) {
                *error = "--combo: give the item";
                return -1;
            }
            c.byText = true;
            c.texts.push_back(item);
        }
        o->commands.push_back(c);
        return 1;
    }
    if (a == "--note" || a == "--cc" || a == "--input-signal" || a == "--rate" || a == "--tempo") {
        if (!value(&v)) return -1;
        m.hostArguments.push_back(a);
        m.hostArguments.push_back(v);
        // Checked as mervane-host checks them.
        std::vector<const char*> host{"mervane-host"};
        // The whole list gathered so far is parsed again after each option, behind a program name
        // in the first place as in a real argument vector. An error therefore shows up at the
        // option that causes it. The parsed result is dropped; BlockEngine::Start parses the same
        // list again when blocks are to be rendered.
        for (const std::string& h : m.hostArguments) host.push_back(h.c_str());
        HostOptions checked;
        if (!ParseHostArguments(int(host.size()), host.data(), &checked, error)) return -1;
        return 1;
    }
    if (a == "--blocks") {
        if (!value(&v)) return -1;
        // The count is left to the event parser, which answers for its range.
        return event("block " + v);
    }
    if (a == "--ticks") {
        if (!value(&v)) return -1;
        int n = 0;
        // Checked here as well as in the event parser, so that the reason names the option; 0 is a
        // valid count and plays no tick.
        if (!ParseCount(v, 0, kGuiMaxCount, &n)) {
            *error = "--ticks takes a count";
            return -1;
        }
        return event("idle " + v);
    }
    return 0;
}

// Tells the caller to use RunModuleShot instead of the whole editor. The other module options,
// such as "--set" or "--dump-panel", do not choose this mode on their own.
bool WantsModuleShot(const GuiShotOptions& o)
{
    return !o.moduleShot.module.empty() || o.moduleShot.panels || o.moduleShot.listFactories;
}

namespace {

// ---------------------------------------------------------------------------------------
// The host, the canvas and the clocks.

int ShotBox(const char*, const char* text, const char**, int)
{
    ShotLog("message %s", text);
    return 1000;   // the first button
}

// The answers of the dialogs a panel asks for ("open PATH", "save PATH", "string TEXT" or
// "cancel" events), in order; a dialog with no answer left, or whose answer is of another
// kind, is cancelled.
std::vector<GuiCommand> g_openAnswers;
// Index of the next answer to hand out. RunModuleShot sets it back to 0 together with the list;
// without that a second run in the same process would start in the middle of its answers.
size_t g_openAnswered = 0;

// The next answer's text when it is of that kind, cut to `size` bytes.
bool TakeAnswer(const char* kind, char* out, int size)
{
    // Running out of answers is a cancel and no error, so a script that does not care about a
    // dialog can leave it out.
    if (g_openAnswered >= g_openAnswers.size()) return false;
    // The answer is used up even when its kind does not match. With the answers "open a" and "save
    // b", a save dialog takes "open a", is cancelled, and the next save dialog gets "save b".
    const GuiCommand& a = g_openAnswers[g_openAnswered++];
    const bool ok = !a.dismiss && a.dialog == kind && !a.texts.empty();
    // The buffer is written on a match and otherwise left as it was, so a cancelled dialog keeps
    // the text it came with. snprintf cuts a longer answer and still ends it with a terminator.
    if (ok) std::snprintf(out, size_t(size), "%s", a.texts[0].c_str());
    return ok;
}

// The events still to play while the engine's own file panel is open, and who plays them.
const std::vector<GuiCommand>* g_commands = nullptr;
// Index of the next event, shared by the loop in RunModuleShot and by PumpOwnPanel. Both move it
// forward before they play, so an event is played once even though the two are nested.
size_t g_nextCommand = 0;
// A plain function pointer, because Player is declared further down and the dialog callbacks carry
// no context argument. It is set for the length of RunModuleShot's event loop and cleared on its
// way out.
int (*g_playNext)(const GuiCommand&) = nullptr;

// A turn of the engine's own file panel: the next event, into the panel;
// kAppFileDialogOwnPanel when none is left (the panel ends, cancelled).
int PumpOwnPanel()
{
    // Without this end the panel would ask for turns for ever once the script has run out.
    if (!g_commands || !g_playNext || g_nextCommand >= g_commands->size()) {
        ShotLog("  (own file panel: no events left, cancelled)");
        return kAppFileDialogOwnPanel;
    }
    // A failed event ends the panel as a cancel. The status itself cannot pass through the
    // dialog's return value; RunModuleShot's callback keeps it in s_failed.
    return g_playNext((*g_commands)[g_nextCommand++]) == 0 ? 0 : kAppFileDialogOwnPanel;
}

// "desktop" as the next answer: the desktop's choosers, else the engine's own panel.
bool TakeDesktop(bool save, char* path, const char* typesOrExt, const char* name, const char* title, int* answer)
{
    // This test looks at the next answer without using it up. An answer of another kind stays in
    // place for TakeAnswer, which the dialog callbacks ask afterwards.
    if (g_openAnswered >= g_openAnswers.size() || g_openAnswers[g_openAnswered].dialog != "desktop") return false;
    ++g_openAnswered;
    *answer = ShotDesktopDialog(save, path, typesOrExt, name, title);
    // The answer has three outcomes: the code for the engine's own panel, 1 for a path chosen
    // (then in path), and anything else for a cancel. Path is quoted in the second case only, when
    // the chooser has filled it.
    ShotLog("%s file dialog %s -> %s", save ? "save" : "open", QuoteText(title ? title : "").c_str(),
            *answer == kAppFileDialogOwnPanel ? "own panel"
                : *answer == 1                ? QuoteText(path).c_str()
                                              : "cancel");
    return true;
}

int ShotOpenFile(char* path, char* types, const char*, const char* title)
{
    // A null path is no new dialog but a turn of the engine's own file panel, already open, which
    // wants its next event. It must be tested first, as the lines below write into path.
    if (!path) return PumpOwnPanel();
    int desktop = 0;
    // Asked before TakeAnswer, which would use up a "desktop" answer as one of the wrong kind and
    // cancel the dialog.
    if (TakeDesktop(false, path, types, nullptr, title, &desktop)) return desktop;
    const bool ok = TakeAnswer("open", path, kAppPathSize);
    ShotLog("open file dialog %s -> %s", QuoteText(title ? title : "").c_str(), ok ? QuoteText(path).c_str() : "cancel");
    return ok ? 1 : 0;
}

// Save dialogs get (path, proposed name, default extension, title).
int ShotSaveFile(char* path, char* name, const char* ext, const char* title)
{
    // The same turn of the own panel as in ShotOpenFile; the two callbacks share the one event
    // index, so it does not matter which kind of dialog opened the panel.
    if (!path) return PumpOwnPanel();
    int desktop = 0;
    if (TakeDesktop(true, path, ext, name, title, &desktop)) return desktop;
    const bool ok = TakeAnswer("save", path, kAppPathSize);
    ShotLog("save file dialog %s name %s ext %s -> %s", QuoteText(title ? title : "").c_str(),
            QuoteText(name ? name : "").c_str(), QuoteText(ext ? ext : "").c_str(),
            ok ? QuoteText(path).c_str() : "cancel");
    return ok ? 1 : 0;
}

int ShotGetString(const char* title, const char* prompt, char* text, void*)
{
    // Logged before the answer is taken, because TakeAnswer writes over the same buffer: this line
    // shows the text the dialog offers, the next one the text it gives back.
    ShotLog("text dialog %s %s shows %s", QuoteText(title ? title : "").c_str(), QuoteText(prompt ? prompt : "").c_str(),
            QuoteText(text ? text : "").c_str());
    // The text buffer must hold kAppTextSize bytes, since that is the size TakeAnswer cuts to. A
    // null buffer cancels without using up an answer.
    const bool ok = text && TakeAnswer("string", text, kAppTextSize);
    ShotLog("  -> %s", ok ? QuoteText(text).c_str() : "cancel");
    return ok ? 1 : 0;
}

// The menus controls show: their items, and the answers ("menu ID|TEXT|dismiss" events) in
// order; a menu with no answer left is dismissed.
struct ShotMenu {
    // Text and command id in the order of adding. Submenus are entered with the id -1, the same
    // number AppShowMenu returns for a dismissed menu.
    std::vector<std::pair<std::string, int>> items;
};
// Owns the menus. The pointers given to the controls are the addresses of these objects, so they
// are held by unique_ptr: the vector may grow and move its elements without changing the address
// behind a handle.
std::vector<std::unique_ptr<ShotMenu>> g_menus;
std::vector<GuiCommand> g_menuAnswers;
size_t g_menuAnswered = 0;

// Looks the handle up by address instead of casting it, so a null or foreign handle yields null
// and the menu calls do nothing with it.
ShotMenu* FindShotMenu(void* menu)
{
    for (auto& m : g_menus)
        if (m.get() == menu) return m.get();
    return nullptr;
}

void InstallShotMenus(KGUI& root)
{
    root.AppCreateMenu = []() -> void* {
        g_menus.emplace_back(new ShotMenu);
        return g_menus.back().get();
    };
    // Empties the menu but keeps its entry in g_menus. A handle used after this still finds its
    // object, and the address cannot come back as a different menu.
    root.AppDestroyMenu = [](void* menu) {
        if (ShotMenu* m = FindShotMenu(menu)) m->items.clear();
    };
    root.AppAddMenuItem = [](void* menu, const char* text, int id) {
        if (ShotMenu* m = FindShotMenu(menu)) m->items.push_back({text ? text : "", id});
    };
    // A submenu appears as one line under its own text; its handle is not recorded, so its items
    // are not part of this menu's log or choices.
    root.AppAddMenu = [](void* menu, const char* text, void*) {
        if (ShotMenu* m = FindShotMenu(menu)) m->items.push_back({text ? text : "", -1});
    };
    // Item states such as check marks are not recorded, so the logged menu shows texts and ids
    // alone.
    root.AppSetMenuItem = [](void*, int, int) {};
    root.AppClearMenu = [](void* menu) {
        if (ShotMenu* m = FindShotMenu(menu)) m->items.clear();
    };
    // Returns at once instead of waiting for a person: the items are logged, then the next "menu"
    // answer decides. The result is the chosen id, or -1 for a dismissed menu, an unknown text or
    // no answer left.
    root.AppShowMenu = [](int, int, void* menu, void*) -> int {
        const ShotMenu* m = FindShotMenu(menu);
        ShotLog("menu:");
        if (m) {
            for (const auto& it : m->items) {
                if (it.first == "-")
                    ShotLog("  -");
                else
                    ShotLog("  %d %s", it.second, QuoteText(it.first.c_str()).c_str());
            }
        }
        int id = -1;
        if (g_menuAnswered < g_menuAnswers.size()) {
            const GuiCommand& a = g_menuAnswers[g_menuAnswered++];
            // By text, the last item with exactly that text wins, as the loop does not stop at a
            // match. A text that names a submenu gives -1, like a dismissal.
            if (a.byText && m && !a.texts.empty()) {
                for (const auto& it : m->items)
                    if (it.first == a.texts[0]) id = it.second;
            } else if (!a.dismiss && !a.byText) {
                // A numeric answer is returned as it stands, without a check that the menu has
                // such an id; the log line with the result shows what the control was told.
                id = a.amount;
            }
        }
        ShotLog("  -> %d", id);
        return id;
    };
}

// Stands in for the shell behind the canvas. Calls that would change the host's state are logged,
// the rest do nothing, and there is no synth behind GetSynth. A module shot thus shows which edits
// a control reports without a shell being loaded.
class RecordingServer : public KServer_Interface {
public:
    KSynth_Interface* GetSynth() override { return nullptr; }
    void EditorClosed() override {}
    int32_t GetUpdateRequest() override { return 0; }
    char* GetBankName(int32_t) override { return nullptr; }
    void UpdateDisplay() override { ShotLog("host: UpdateDisplay()"); }
    void ForceProgramChange(int32_t p, int32_t b) override { ShotLog("host: ForceProgramChange(%d, %d)", p, b); }
    void BeginEdit(int32_t i) override { ShotLog("host: BeginEdit(%d)", i); }
    void EndEdit(int32_t i) override { ShotLog("host: EndEdit(%d)", i); }
    void PerformEdit(int32_t i, float v) override { ShotLog("host: PerformEdit(%d, %g)", i, v); }
    // Says yes without doing anything: the canvas keeps the fixed size that ModuleScene gave it.
    bool ResizeVSTWindow(int32_t, int32_t) override { return true; }
    void LoadPatchDir(const char*) override {}
    void InitiateUpdateCheck(bool) override {}
    void InitiateUpdate(bool) override {}
    void InitiateBankUpdate(const char*) override {}
    void SetBankUpdate(int32_t, const char*) override {}
};

// The patch canvas with its frames' shadows, recording every command sent to it before its own
// map handles it.
class ModuleCanvas : public CComponentWindowComponent {
public:
    bool DrawShadows() override { return DrawFrameShadows(); }
    void OnAnyCommand(uint32_t id)
    {
        ShotLog("window: %u", id);
        // Names the base class's map on purpose. The range in ModuleCanvas's own map covers each
        // id from 1 up, so going through that map again would lead straight back here without end.
        CCmdTarget::DispatchCommand(this, id, &CComponentWindowComponent::messageMap);
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ModuleCanvas, CComponentWindowComponent)
ON_COMMAND_RANGE(1, 0xFFFFFFFFu, ModuleCanvas, OnAnyCommand)
END_MESSAGE_MAP()

double g_seconds = 100.0;
// Has the signature of g_pfnMonotonicSeconds. The time it returns moves in Player::Mouse alone, so
// how fast the machine runs has no effect on a drag.
double PlayedSeconds()
{
    return g_seconds;
}

// While it lives, the knobs' monotonic clock is the played one.
class PlayedClock {
public:
    // Keeps the clock it replaces and puts it back in the destructor, on each way out of
    // RunModuleShot. Copying is ruled out because a second object would put the pointer back
    // twice.
    PlayedClock() : m_pfnWas(g_pfnMonotonicSeconds) { g_pfnMonotonicSeconds = &PlayedSeconds; }
    ~PlayedClock() { g_pfnMonotonicSeconds = m_pfnWas; }
    PlayedClock(const PlayedClock&) = delete;
    PlayedClock& operator=(const PlayedClock&) = delete;

private:
    double (*m_pfnWas)();
};

// ---------------------------------------------------------------------------------------
// Module types and editor names.

struct ModuleKind {
    // The category and the type make up the "box" line of the patch description, and boxName is
    // how later lines and FindBox refer to that box.
    std::string category;   // "Output" for the Output box
    std::string type;   // empty for the Output box
    std::string boxName;   // as patchtool names it: "Controller1"
};

// The module type of a name in any letter case; false with a reason when there is none.
bool ResolveModule(const std::string& name, ModuleKind* k, std::string* error)
{
    // The Output box is handled before the registry is asked, since it has no type of its own: its
    // "box" line consists of the category alone.
    if (strcasecmp(name.c_str(), "Output") == 0) {
        *k = {"Output", "", "Output1"};
        return true;
    }
    // The name is looked up and the proxy's own spelling is used from then on, so "keyboard" and
    // "Keyboard" build the same patch. Instrument banks are refused like unknown names.
    CMachineProxyBase* proxy = MachineRegistry.Get(MachineRegistry.Find(name.c_str()));
    if (!proxy || std::strcmp(proxy->GetCategory(), "Instrument Bank") == 0) {
        *error = "no module type \"" + name + "\"";
        return false;
    }
    *k = {proxy->GetCategory(), proxy->GetName(), std::string(proxy->GetCategory()) + "1"};
    // The 1 at the end holds because Build puts the module on the first line of the patch: the
    // first box of a category is numbered 1, whatever boxes follow.
    return true;
}

// The editor name a module's frame looks its panel up by.
std::string EditorName(const CMachine* m)
{
    if (!m) return "";
    // A caption that is not empty goes before the type name. Panels are registered under what the
    // box shows, so looking up the type of a captioned machine could find a different panel.
    const char* name = m->m_pszCaption && m->m_pszCaption[0] ? m->m_pszCaption : m->m_pszType;
    return name ? name : "";
}

struct EditorEntry {
    std::string name;
    ModuleKind kind;   // the first module type that shows it
};

// Every editor name a box can show, sorted without regard to case, with a module type of each.
std::vector<EditorEntry> EditorNames()
{
    std::vector<EditorEntry> names;
    // Keeps the first module type seen for a name and drops later ones that differ in letter case
    // alone, so modules that share a panel make one entry. Machines without a name are left out.
    auto add = [&](const std::string& name, const ModuleKind& kind) {
        if (name.empty()) return;
        for (const EditorEntry& e : names)
            if (strcasecmp(e.name.c_str(), name.c_str()) == 0) return;
        names.push_back({name, kind});
    };
    {
        // The Output machine is not made through the registry, so a scratch patch supplies one:
        // its own output box if it has one, else a box added here. The patch and the machine go at
        // the end of this block; add has copied the name by then.
        CInstrument patch;
        CBox* out = patch.GetOutputBox() ? patch.GetOutputBox() : patch.AddBox("Output");
        if (out) add(EditorName(out->m_pMachine), {"Output", "", "Output1"});
    }
    for (int row = 0; row < MachineRegistry.GetCount(); ++row) {
        CMachineProxyBase* proxy = MachineRegistry.Get(row);
        if (!proxy || std::strcmp(proxy->GetCategory(), "Instrument Bank") == 0) continue;
        // Caption and type are read from a live machine, so each registered type is made once and
        // deleted again. A proxy that makes nothing is passed over.
        CMachine* m = proxy->CreateMachine();
        if (!m) continue;
        add(EditorName(m), {proxy->GetCategory(), proxy->GetName(), std::string(proxy->GetCategory()) + "1"});
        delete m;
    }
    std::sort(names.begin(), names.end(),
              [](const EditorEntry& a, const EditorEntry& b) { return strcasecmp(a.name.c_str(), b.name.c_str()) < 0; });
    return names;
}

bool HasFactory(const std::string& name)
{
    // True when the name has a panel of its own. It depends on the registry's state at the time of
    // the call, so it says false for all names while "--fallback-panel" keeps the registry empty.
    return ComponentRegistry.Get(ComponentRegistry.FindComponentProxy(name.c_str())) != nullptr;
}

// ---------------------------------------------------------------------------------------
// The engine that renders the block events: the module's patch as its program 1.

constexpr int kBlockFrames = 256;

// An empty data folder for the engine, removed with what the engine left in it.
struct EngineFolder {
    std::string path;
    EngineFolder()
    {
        // A writable array and not a pointer to a literal, because mkdtemp replaces the six X
        // characters in place. If it fails, path stays empty, which the destructor and
        // RunModuleShot both test.
        char tmpl[] = "/tmp/guishot-engine-XXXXXX";
        if (mkdtemp(tmpl)) path = tmpl;
    }
    ~EngineFolder()
    {
        if (path.empty()) return;
        if (DIR* d = opendir(path.c_str())) {
            // The entries go one by one before rmdir, which removes an empty directory alone. "."
            // and ".." are listed by readdir too and have to be left out.
            while (dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                    unlink((path + "/" + e->d_name).c_str());
            closedir(d);
        }
        rmdir(path.c_str());
    }
};

struct BlockEngine {
    KSynth_Interface* synth = nullptr;
    HostOptions host;
    // Start of the next block on the event time line, in frames since the first block. It goes on
    // counting over all "block" events, so "block 2" and a later "block 3" render five blocks
    // without a gap.
    int64_t frame = 0;   // frames rendered
    // First event not yet queued. It moves forward only, so an event is sent once however the
    // blocks are divided among the script's events.
    size_t nextEvent = 0;
    CInstrument* patch = nullptr;   // the engine's copy of the patch, once loaded
    // State of the noise signal, with a fixed start value, so that two runs render the same noise.
    uint32_t noise = 0x9E3779B9u;

    ~BlockEngine()
    {
        // The patch pointer refers to the engine's own program and ends with it; whatever shows
        // that patch has to be gone by now.
        if (synth) KSynthDestroy(synth);
    }

    // 0 ready, 1 failed, 2 bad input.
    int Start(const ModuleShotOptions& o, const char* folder, std::string* error)
    {
        std::vector<const char*> args{"mervane-host"};
        for (const std::string& h : o.hostArguments) args.push_back(h.c_str());
        // The arguments were checked when they were read, but the events are resolved to frames
        // here, which can still fail on bad input; hence the 2 instead of a 1.
        if (!ParseHostArguments(int(args.size()), args.data(), &host, error) || !ResolveHostEvents(&host, error))
            return 2;
        // The first argument is null: the engine gets no server to call back, so the host calls in
        // the log come from the canvas alone.
        synth = KSynthCreate(nullptr, folder);
        if (!synth) {
            *error = "no engine could be made for the blocks";
            return 1;
        }
        return 0;
    }

    // Hands the patch image over as program 1 and selects it: the engine's own copy.
    CInstrument* Load(CInstrumentBox* program)
    {
        CStorage image;
        // The program is written to memory and read back by the engine as a host's saved state
        // would be. The engine then owns a separate copy, and later changes to "program" do not
        // reach it.
        image.WriteObject(program);
        CStorage* s = synth->NewStorage();
        if (!s) return nullptr;
        synth->FillStorage(s, image.m_pBuffer, int(image.m_nPos));
        // Storages made by the engine are given back to the engine. The one released is the one
        // SetChunk returns, if any; s itself is not touched again after the call.
        if (CStorage* back = synth->SetChunk(synth->GetBank(), 1, s)) synth->DeleteStorage(back);
        const int rate = int(host.sampleRate);
        synth->SetSampleRate(rate);
        // Length of a sixteenth note in frames: 60 / tempo seconds per beat, divided by four, is
        // 15 / tempo. At 44100 Hz and 120 BPM that is 44100 * 15 / 120 = 5512.5 frames. It stays a
        // float, so the half frame is kept.
        synth->SetStepLength(float(host.sampleRate * 15.0 / host.tempo));
        synth->SetBlockLength(kBlockFrames);
        // This call takes whole beats per minute, so the tempo is rounded to the nearest: 120.5
        // becomes 121. The step length above and the song position in Block use the exact tempo.
        synth->SetTempo(int(host.tempo + 0.5));
        synth->SetSongPosition(0.0, 0.0);
        // Selected after rate, tempo and position are set. The result may be null, which Build
        // reports as a box that could not be made.
        patch = synth->SelectProgram(1);
        return patch;
    }

    // The input sample for frame k, counted from the first block. Sine, ramp and impulse follow
    // from k alone, while noise advances its state on each call, so the frames must be asked for
    // once and in order.
    float Signal(int64_t k)
    {
        const HostSignal& s = host.signal;
        switch (s.kind) {
        case kSignalImpulse: return k == s.at.Frames(host.sampleRate) ? 1.0f : 0.0f;
        case kSignalSine:
            return float(s.amplitude * std::sin(2.0 * M_PI * s.frequency * double(k) / host.sampleRate));
        case kSignalNoise:
            // Unsigned arithmetic, so the product wraps at 32 bits; the sequence depends on that
            // wrap.
            noise = noise * 1664525u + 1013904223u;
            // The upper 24 bits give 0 to 16777215. Divided by 2^23 that is 0 to just under 2, and
            // less 1 it lies in -1 to just under 1, before the amplitude.
            return float(s.amplitude * (double(noise >> 8) / double(1 << 23) - 1.0));
        // Climbs by 1/65536 per frame and is not held at 1: it reaches 1.0 at frame 65536, the
        // first frame of block 256, and goes on rising.
        case kSignalRamp: return float(double(k) / 65536.0);
        case kSignalDc: return float(s.amplitude);
        default: return 0.0f;
        }
    }

    // One block: the events that fall into it, the input signal, the render; the peaks logged.
    void Block()
    {
        // As the shells do before every block: the slot selected again, which also empties the
        // patch's event list, so that each event plays in its own block only. The patch keeps
        // the editor's mark that the scene gave it.
        const uint8_t attached = patch ? patch->m_bEditorAttached : 0;
        if (CInstrument* selected = synth->SelectProgram(1)) {
            patch = selected;
            patch->m_bEditorAttached = attached;
        }
        // Stops at the first event that lies beyond the block, so the list has to be in frame
        // order. With frame at 256, an event at 300 is sent now and one at 512 waits for the next
        // block.
        for (; nextEvent < host.events.size() && host.events[nextEvent].frame < frame + kBlockFrames; ++nextEvent) {
            const HostEvent& e = host.events[nextEvent];
            // Place of the event inside the block: an event at 300 in the block from 256 gets 300
            // - 256 = 44. One that lies before the block gets 0 and plays at its start.
            const int offset = e.frame > frame ? int(e.frame - frame) : 0;
            synth->QueueMidiEvent(e.msg.data1, e.msg.data2, offset, e.msg.status);
        }
        float in[2][kBlockFrames], out[2][kBlockFrames] = {};
        // Both channels get the same sample from a single call of Signal; a call for each channel
        // would advance the noise twice per frame.
        for (int i = 0; i < kBlockFrames; ++i) in[0][i] = in[1][i] = Signal(frame + i);
        float* inputs[2] = {in[0], in[1]};
        float* outputs[2] = {out[0], out[1]};
        if (host.signal.kind != kSignalNone) synth->SetInputs(inputs, kBlockFrames, 2);
        synth->Process(outputs, kBlockFrames, 2);
        const double beatsPerBlock = kBlockFrames * host.tempo / (60.0 * host.sampleRate);
        // The position is set after the render and is the one at the end of this block, so it
        // holds for the next; the first block uses the 0 set in Load. At 120 BPM and 44100 Hz a
        // block is 256 * 120 / (60 * 44100), about 0.0116 beats.
        const double beat = double(frame + kBlockFrames) * host.tempo / (60.0 * host.sampleRate);
        synth->SetSongPosition(beat, beatsPerBlock);
        float peak[2] = {0.0f, 0.0f};
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlockFrames; ++i) peak[c] = std::max(peak[c], std::fabs(out[c][i]));
        // The number is the block's index from the start of the run and not from the start of this
        // event, because it is computed from the running frame count.
        ShotLog("block %lld peak %.4f %.4f", (long long)(frame / kBlockFrames), double(peak[0]), double(peak[1]));
        frame += kBlockFrames;
    }
};

// ---------------------------------------------------------------------------------------
// One module's frame on a canvas.

constexpr int kSceneCellsWide = 64, kSceneCellsHigh = 40;

// Holds what one picture needs: the patch, the canvas with the module's frame, the host it reports
// to and the root with the frame buffer. Build must return 0 before the other methods are used, as
// they rely on canvas and frame.
struct ModuleScene {
    KGUI root;
    ModuleCanvas* canvas = nullptr;
    CInstrumentBox program;
    RecordingServer server;
    CBox* box = nullptr;
    CFrame* frame = nullptr;
    int width = 0, height = 0;

    ~ModuleScene()
    {
        // The canvas is a child of the root and goes first, while the root and its buffer still
        // exist. Deleting null is harmless when Build ended before the canvas was made.
        delete canvas;
        root.Destroy();
    }

    // 0 built, 1 failed, 2 bad input. With an engine, the canvas shows the engine's copy of
    // the patch, which the blocks render.
    int Build(const ModuleKind& k, const ModuleShotOptions& o, int expanded, std::string* error,
              BlockEngine* engine = nullptr)
    {
        // The module is the first box and sits at cell 0 0, so its frame appears in the canvas's
        // top left corner and the "1" in its box name is right.
        std::string text = "box " + k.category + (k.type.empty() ? "" : " " + k.type) + "\n";
        text += "at " + k.boxName + " 0 0\n";
        // The "Keyboard" sits in a chain: it renders, and writes its notes, only with an input
        // and when pulled.
        const bool keyboard = k.type == "Keyboard";
        // Modules of these categories give sound, so they get an Output box to feed. The others,
        // such as controllers, stand alone unless a patch line wires them.
        const bool audio = k.category == "Generator" || k.category == "Filter" || k.category == "Amplifier" ||
            k.category == "Effect" || keyboard;
        // Row 40 + 4 = 44 lies below the canvas, which is 40 cells high, so the Output box belongs
        // to the patch without showing in the picture. The generator for the keyboard goes to row
        // 52 for the same reason.
        if (audio) text += "box Output\nat Output1 0 " + std::to_string(kSceneCellsHigh + 4) + "\nwire " + k.boxName +
            " -> Output1\n";
        if (keyboard) text += "box Generator\nat Generator1 0 " + std::to_string(kSceneCellsHigh + 12) +
            "\nwire Generator1 -> " + k.boxName + "\n";
        // The caller's lines follow the module's own, so they can name boxes made above, among
        // them Output1 and the module itself.
        for (const std::string& line : o.patchLines) text += line + "\n";
        if (!BuildPatchFromString(text, "--module", &program, error)) return 2;
        // Settings are applied in the order given, so the last one for a parameter counts. They go
        // into the local program before the engine copies it.
        for (const std::string& setting : o.settings)
            if (!ApplyPatchSetting(&program, "set", k.boxName, setting, error)) return 2;
        for (const std::string& setting : o.rightSettings) {
            CInstrument* own = program.GetInstrument();
            CBox* b = own ? own->FindBox(k.boxName.c_str()) : nullptr;
            const size_t eq = setting.find('=');
            CParam* p = b ? FindPatchParam(b->m_pMachine, setting.substr(0, eq)) : nullptr;
            char* end = nullptr;
            const std::string number = setting.substr(eq + 1);
            const float v = std::strtof(number.c_str(), &end);
            // The second value exists for a parameter that is split over two channels, so an
            // unsplit one is refused. The number must use up the whole text; the isfinite test
            // catches "nan", which would slip past both range comparisons.
            if (!p || !(p->m_iFlags & kParamSplit) || !end || *end || number.empty() || !std::isfinite(v) ||
                v < p->m_fMin || v > p->m_fMax) {
                *error = "--set-right " + setting + ": no split parameter of that name, or a value outside its range";
                return 2;
            }
            p->SetSecondValue(v);
            p->m_iEditSide = 2;   // as a user sets it: the control edits the second value
        }
        if (CInstrument* own = program.GetInstrument())
            if (CBox* b = own->FindBox(k.boxName.c_str())) {
                // Set in the local program before Load writes its image, so the state goes along
                // with the patch if the image carries it.
                b->m_bPanelOpen = 1;
                if (expanded >= 0) b->m_bEditorFlag2 = uint8_t(expanded);
            }
        CInstrument* patch = engine ? engine->Load(&program) : program.GetInstrument();
        // The editor shows the engine's patch, as the patch window marks it: modules that only
        // record for the editor (the scope's traces) do so in the blocks.
        if (engine && patch) patch->m_bEditorAttached = 1;
        // Looked up by name in the patch that is shown. With an engine this is a different object
        // from the box above, since the engine made its own copy.
        box = patch ? patch->FindBox(k.boxName.c_str()) : nullptr;
        if (!box) {
            *error = "the module's box could not be made";
            return 1;
        }
        // Set again because with an engine this is the copy's box. Without one it is the box set
        // above, and the second write changes nothing.
        box->m_bPanelOpen = 1;
        if (expanded >= 0) box->m_bEditorFlag2 = uint8_t(expanded);

        // The skin's grid gives the canvas size; 20 is used when the skin sets none. With 20 the
        // canvas is 64 * 20 = 1280 by 40 * 20 = 800 pixels.
        const int cell = SkinMetrics::CellSize > 0 ? SkinMetrics::CellSize : 20;
        width = kSceneCellsWide * cell;
        height = kSceneCellsHigh * cell;
        if (!root.Init(width, height, 256, false, nullptr, "module")) {
            *error = "no frame buffer for the canvas";
            return 1;
        }
        canvas = new ModuleCanvas;
        canvas->m_pPatch = patch;
        canvas->m_pServer = &server;
        // The loaded test comes before Get, so a skin without this bitmap gives a canvas without a
        // background picture.
        CBitmapPicture* background =
            g_pResource->IsLoaded("Global.Background") ? g_pResource->Get("Global.Background") : nullptr;
        canvas->CreateIn(0, 0, background, 0, &root);
        // The frames are made from the patch set on the canvas, so m_pPatch, m_pServer and the
        // box's open flag all have to be in place by now.
        canvas->BuildFramesFromPatch();
        frame = canvas->FindFrame(box);
        // A frame without a component has no panel to show or play events into. Player and the
        // dump use Panel() without a test on the strength of this check.
        if (!frame || !frame->m_pComponent) {
            *error = "the module's frame could not be made";
            return 1;
        }
        Paint();
        return 0;
    }

    void Paint()
    {
        // Marks the whole canvas as stale before painting. Player::Mouse and idle ticks leave this
        // out and repaint what the windows themselves marked.
        canvas->SetFullRepaint();
        PaintWindowTree(&root, CRect{0, 0, width, height});
    }

    CComponent* Panel() const { return frame ? frame->m_pComponent : nullptr; }

    // The frame's rectangle in the root.
    CRect FrameRect() const
    {
        const CPoint at = frame->RootOffset();
        return CRect{at.x, at.y, at.x + frame->m_iWidth, at.y + frame->m_iHeight};
    }

    // The frame's pixels, rows top down.
    std::vector<uint32_t> FramePixels(int* w, int* h) const
    {
        // The size is cut at the canvas's right and bottom edge, so a panel larger than the canvas
        // gives a smaller picture instead of a read past the rows. The top left corner needs no
        // cut, as Build puts the box at 0 0.
        const CRect r = FrameRect();
        *w = std::max(0, std::min(r.right, width) - r.left);
        *h = std::max(0, std::min(r.bottom, height) - r.top);
        std::vector<uint32_t> pixels;
        const CPixelBlock* b = root.m_pTarget;
        if (!b || !b->m_pPixels) return pixels;
        pixels.reserve(size_t(*w) * size_t(*h));
        // The buffer's rows are as wide as the canvas, so a frame row starts at (top + y) * width
        // + left; stepping by the frame's own width would skew the picture.
        for (int y = 0; y < *h; ++y)
            for (int x = 0; x < *w; ++x) pixels.push_back(b->m_pPixels[size_t(r.top + y) * width + r.left + x]);
        return pixels;
    }
};

// ---------------------------------------------------------------------------------------
// Controls by id.

// The window a person points at for a control: a composite's working part.
CWnd* PointedWindow(CControl* c)
{
    // May return null for a composite whose part was not made; the callers test for that. The dump
    // measures the same window, so its rectangles are the places where a click lands.
    if (!c) return nullptr;
    if (CModControl* m = dynamic_cast<CModControl*>(c)) return m->m_pInner;
    if (CSwitch* s = dynamic_cast<CSwitch*>(c)) return s->m_pButton;
    if (CCombo* k = dynamic_cast<CCombo*>(c)) return k->m_pMenu;
    return c;
}

const char* KindOf(CControl* c)
{
    // The tests run in this order and the first match gives the name, so a class derived from an
    // earlier one in the list must not be moved above it.
    if (dynamic_cast<CKnob*>(c)) return "knob";
    if (dynamic_cast<CSlider*>(c)) return "slider";
    if (dynamic_cast<CSwitch*>(c)) return "switch";
    if (dynamic_cast<CCombo*>(c)) return "combo";
    if (dynamic_cast<CDisplay*>(c)) return "display";
    if (dynamic_cast<CSwitchControl*>(c)) return "button";
    return "control";
}

// The panel's controls of its tables and its display, in id order.
std::vector<CControl*> TableControls(CComponent* p)
{
    std::vector<CControl*> list;
    // The tables are indexed by position from 1, with slot 0 unused, and may have gaps. The
    // lengths in the calls below have to equal the array sizes in CComponent.
    auto table = [&](CControl* const* t, int n) {
        for (int i = 1; i < n; ++i)
            if (t[i]) list.push_back(t[i]);
    };
    table(p->m_pKnobs, 20);
    table(p->m_pCombos, 10);
    table(p->m_pSwitches, 20);
    table(p->m_pSliders, 20);
    if (p->m_pDisplay) list.push_back(p->m_pDisplay);
    // A stable sort, so controls with equal ids keep the order of the tables: knobs, combos,
    // switches, sliders, display. The dump's order and FindControl's first match both rest on it.
    std::stable_sort(list.begin(), list.end(),
                     [](CControl* a, CControl* b) { return a->m_uCommandId < b->m_uCommandId; });
    return list;
}

// Breadth first below `top`: the first window that matches.
template <class Match>
CWnd* FindWindow(CWnd* top, Match match)
{
    std::vector<CWnd*> level{top};
    // Goes through the tree level by level, so a window near the panel is found before a deeper
    // one. The window "top" itself is not tested, and the search ends after 16 levels.
    for (int depth = 0; depth < 16 && !level.empty(); ++depth) {
        std::vector<CWnd*> next;
        for (CWnd* w : level)
            for (CWnd* c = w->m_pFirstChild; c; c = c->m_pNext) {
                if (match(c)) return c;
                next.push_back(c);
            }
        level.swap(next);
    }
    return nullptr;
}

// The control of an event's target: a table control by id, else any control window of that id
// in the panel; CLASS: the first window of the class, with :ID its control of that id.
CControl* FindControl(CComponent* panel, const GuiCommand& c, std::string* error)
{
    CWnd* top = panel;
    if (!c.windowClass.empty()) {
        top = FindWindow(panel, [&](CWnd* w) { return w->m_pszClassName && c.windowClass == w->m_pszClassName; });
        if (!top) {
            *error = "no window of class \"" + c.windowClass + "\" in the panel";
            return nullptr;
        }
        // A class without an id means the window itself, which must then be a control. With an id,
        // the search below starts at this window instead of the panel, so equal ids elsewhere do
        // not interfere.
        if (!c.control) {
            CControl* control = dynamic_cast<CControl*>(top);
            if (!control) *error = "the window \"" + c.windowClass + "\" is no control";
            return control;
        }
    } else {
        // The tables go first: when a window inside a composite carries the same id, the composite
        // is the one found, and its value and parameter are the ones used.
        for (CControl* t : TableControls(panel))
            if (t->m_uCommandId == uint32_t(c.control)) return t;
    }
    CWnd* w = FindWindow(top, [&](CWnd* x) {
        CControl* k = dynamic_cast<CControl*>(x);
        return k && k->m_uCommandId == uint32_t(c.control);
    });
    if (!w) *error = "no control " + ControlTargetText(c) + " in the panel";
    return w ? dynamic_cast<CControl*>(w) : nullptr;
}

bool Shown(const CWnd* w)
{
    // A window counts as shown when it and each of its parents are visible; a visible control
    // inside a collapsed display is therefore hidden.
    for (; w; w = w->m_pParent)
        if (!w->m_bVisible) return false;
    return true;
}

std::string Quote(const char* text)
{
    return QuoteText(text ? text : "");
}

// ---------------------------------------------------------------------------------------
// Playing the events.

struct Player {
    // Holds references, so the scene and the error string must outlive the player; RunModuleShot
    // declares it after both.
    ModuleScene& scene;
    std::string* error;
    // Null unless the script has a "block" event; RunModuleShot makes the engine by looking
    // through the script first.
    BlockEngine* engine;

    void Mouse(uint32_t code, int x, int y, uint32_t flags = 0)
    {
        // The clocks move before the event is sent, so the handlers see the new time. A press and
        // its release are 50 ms apart, whatever the machine's speed.
        g_lGuiClockMs += 50;
        g_seconds += 0.05;
        // Callers give y from the top, as RootOffset does, while the shell's call counts from the
        // bottom: on a canvas 800 high, y 10 is sent as 790.
        scene.root.OnShellMouse(code, flags, CPoint{x, scene.height - y});
        PaintWindowTree(&scene.root, CRect{0, 0, scene.width, scene.height});
    }

    // The centre of a control's pointed window in root pixels; false (error) when hidden.
    bool Centre(CControl* c, const GuiCommand& cmd, CPoint* p)
    {
        // A hidden control is an error in the script and not a click that goes astray: the same
        // point might belong to another window.
        CWnd* w = PointedWindow(c);
        if (!w || !Shown(w)) {
            *error = "the control " + ControlTargetText(cmd) + " is hidden";
            return false;
        }
        // RootOffset gives the window's corner in the root, and half its client size is added: a
        // 30 by 20 window at 40, 100 is clicked at 55, 110.
        const CPoint at = w->RootOffset();
        *p = CPoint{at.x + (w->m_rcClient.right - w->m_rcClient.left) / 2,
                    at.y + (w->m_rcClient.bottom - w->m_rcClient.top) / 2};
        return true;
    }

    // 0 played, 2 bad input.
    int Play(const GuiCommand& c)
    {
        CComponent* panel = scene.Panel();
        scene.root.m_iModifiers = c.modifiers;
        // Clears the modifiers when Play returns, by whichever of its many ways out, so a shift
        // given to one event does not stay down for the next.
        struct ModifierReset {
            KGUI& root;
            ~ModifierReset() { root.m_iModifiers = 0; }
        } reset{scene.root};
        switch (c.kind) {
        case GuiCommand::kIdle:
            for (int i = 0; i < c.amount; ++i) {
                // Each tick runs the idle work and paints before the next, so something that moves
                // with the clock goes through N small steps and not one jump of N * 33 ms.
                g_lGuiClockMs += 33;
                scene.canvas->OnIdle();
                PaintWindowTree(&scene.root, CRect{0, 0, scene.width, scene.height});
            }
            return 0;
        case GuiCommand::kBlock:
            // Without an engine the loop body is not entered, and the event does nothing.
            for (int i = 0; i < c.amount && engine; ++i) engine->Block();
            return 0;
        case GuiCommand::kDrop: {
            const int taken = panel->OnDropFile(c.texts[0].c_str());
            ShotLog("drop %s -> %d", Quote(c.texts[0].c_str()).c_str(), taken);
            scene.Paint();
            return 0;
        }
        case GuiCommand::kPiano: return Piano(panel, c);
        case GuiCommand::kSelect: {
            CSamplePanel* sp = dynamic_cast<CSamplePanel*>(panel);
            CSampleControl* sc = sp && sp->m_pSampleDisplay ? sp->m_pSampleDisplay->m_pSample : nullptr;
            if (!sc) {
                *error = "select: the panel has no sample control";
                return 2;
            }
            // Written straight into the control, without clamping or a mouse drag, so a script can
            // set a range beyond the sample and see how the panel deals with it.
            sc->m_iSelStart = c.x;
            sc->m_iSelEnd = c.x2;
            sc->Redraw();
            ShotLog("select %d %d", c.x, c.x2);
            scene.Paint();
            return 0;
        }
        case GuiCommand::kMenu: return 0;   // answered in order when a menu shows
        case GuiCommand::kDialog: return 0;   // answered in order when a dialog asks
        case GuiCommand::kKey:
        case GuiCommand::kType: {
            // Keys reach the engine's own file panel only (the patch window hands them there).
            CWnd* keys = FilePanelKeyWindow();
            const std::string chars = c.kind == GuiCommand::kKey ? std::string(1, char(c.amount)) : c.texts[0];
            // Read as unsigned char, so bytes of 128 and up, as in UTF-8 text, reach the panel as
            // positive codes. Without an open file panel the keys are logged with 0 as unused.
            for (unsigned char ch : chars) {
                const int used = keys ? keys->OnKeyDown(ch, 0) : 0;
                ShotLog("key %d -> %d", ch, used);
            }
            scene.Paint();
            return 0;
        }
        case GuiCommand::kShot: {
            scene.Paint();
            const CPixelBlock* b = scene.root.m_pTarget;
            if (!b || !b->m_pPixels || !WritePng(c.texts[0].c_str(), b->m_pPixels, scene.width, scene.height)) {
                *error = "cannot write " + c.texts[0];
                // Returns 1 and not 2: the script is in order, but the picture could not be
                // written.
                return 1;
            }
            ShotLog("shot %s", c.texts[0].c_str());
            // Where the own file panel lies, for the events that click on it, and what it shows:
            // its rows and the line above its buttons.
            if (const CFilePanel* fp = dynamic_cast<const CFilePanel*>(FilePanelKeyWindow())) {
                ShotLog("file panel %d %d %d %d list %d rows %d x %d buttons %d %d %d", int(fp->m_rcWindow.left),
                        int(fp->m_rcWindow.top), int(fp->m_rcClient.right), int(fp->m_rcClient.bottom), fp->m_iListY,
                        fp->m_iRows, fp->m_iRowH, fp->m_iButtonY, fp->ButtonX(0), fp->ButtonX(1));
                // Stops at the first empty row, so a short list does not fill the log with blank
                // lines.
                for (int r = 0; r < fp->m_iRows && !fp->RowText(r).empty(); ++r)
                    ShotLog("file panel row %d %s", r, fp->RowText(r).c_str());
                ShotLog("file panel status %s", fp->StatusText().c_str());
            }
            return 0;
        }
        case GuiCommand::kPress:
        case GuiCommand::kTurn:
        case GuiCommand::kRoll:
        case GuiCommand::kChoose:
        case GuiCommand::kTouch: break;
        default:
            // Pointer events in canvas pixels, as on the canvas.
            if (c.kind == GuiCommand::kClick || c.kind == GuiCommand::kDrag || c.kind == GuiCommand::kMove) {
                // The gesture is worked out by the shared script code and comes back here through
                // two callbacks, one for the mouse and one for the modifiers, so it runs on the
                // played clocks like the control events.
                PlayPointerGesture(
                    c, [&](uint32_t code, int x, int y, uint32_t flags) { Mouse(code, x, y, flags); },
                    [&](int word) { scene.root.m_iModifiers = word; });
                return 0;
            }
            if (c.kind == GuiCommand::kWheel) {
                Mouse(kMouseMMOV, c.x, c.y);
                // The wheel's amount travels in the place of y, 120 for each notch, and goes
                // through the same turn-over in Mouse: on a canvas 800 high, one notch is sent as
                // 800 - 120 = 680. The move before it decides which window is under the pointer.
                Mouse(kMouseWEEL, 0, c.amount * 120);
                return 0;
            }
            ShotLog("(event ignored on a module panel)");
            return 0;
        }
        CControl* control = FindControl(panel, c, error);
        if (!control) return 2;
        if (c.kind == GuiCommand::kTouch) {
            ShotLog("touch %s", ControlTargetText(c).c_str());
            // Sends the control's own value through the path that notifies, so the log shows what
            // a change would trigger while the value stays the same. It needs no pointer, hence it
            // also works on a hidden control.
            control->SetValueNotify(control->GetValue());
            scene.Paint();
            return 0;
        }
        CPoint p;
        // Worked out once, before the first event. If the press moves the control, the remaining
        // events still go to the old place, as a resting mouse would.
        if (!Centre(control, c, &p)) return 2;
        switch (c.kind) {
        case GuiCommand::kPress: {
            const uint32_t down = c.button == 1 ? kMouseRBDN : kMouseLBDN;
            const uint32_t up = c.button == 1 ? kMouseRBUP : kMouseLBUP;
            Mouse(kMouseMMOV, p.x, p.y);
            Mouse(down, p.x, p.y);
            Mouse(up, p.x, p.y);
            // A double click is press, release, double-click message, release: the message takes
            // the place of the second press.
            if (c.doubleClick) {
                Mouse(c.button == 1 ? kMouseRBDC : kMouseLBDC, p.x, p.y);
                Mouse(up, p.x, p.y);
            }
            return 0;
        }
        case GuiCommand::kTurn: {
            const int steps = 8;
            Mouse(kMouseMMOV, p.x, p.y);
            Mouse(kMouseLBDN, p.x, p.y);
            // The way is cut into eight moves, each computed from the total so that rounding does
            // not add up: 20 gives 2, 5, 7, 10, 12, 15, 17, 20. The 64-bit product keeps a large
            // amount from overflowing. The whole turn is 11 events, or 550 ms of the GUI clock.
            for (int i = 1; i <= steps; ++i)
                Mouse(kMouseMMOV, p.x, p.y + int(int64_t(c.amount) * i / steps), kMouseButtonHeld);
            Mouse(kMouseLBUP, p.x, p.y + c.amount);
            return 0;
        }
        case GuiCommand::kRoll:
            Mouse(kMouseMMOV, p.x, p.y);
            Mouse(kMouseWEEL, 0, c.amount * 120);
            return 0;
        case GuiCommand::kChoose: return Choose(control, c, p);
        default: return 0;
        }
    }

    // A click on a key of the keyboard panel's piano: low on a white key, in the middle of a
    // black one (the middle of the run of pixels that hit it).
    int Piano(CComponent* panel, const GuiCommand& c)
    {
        CKeyboardDisplay* d = panel ? dynamic_cast<CKeyboardDisplay*>(panel->m_pDisplay) : nullptr;
        if (!d || !Shown(d)) {
            *error = "piano: the panel shows no piano";
            return 2;
        }
        d->KeyAtPoint(CPoint{-1, -1});
        const int top = d->m_iKeyTop, h = d->m_iKeyHeight;
        CPoint hit{-1, -1};
        // The first row is two pixels above the keys' lower edge, where black keys do not reach;
        // the second is half of 55 percent of the height. With a height of 80 these are top + 78
        // and top + 22. A white key is found in the first row, a black one in the second.
        for (int y : {top + h - 2, top + int(0.55 * h) / 2}) {
            int first = -1, last = -1;
            for (int x = 0; x < d->m_iKeyAreaWidth; ++x)
                if (d->KeyAtPoint(CPoint{x, y}) == c.amount) {
                    if (first < 0) first = x;
                    last = x;
                }
            // The second row is tried only when the first had no hit. Halfway between the first
            // and last hit keeps the click off the borders to the neighbouring keys.
            if (first >= 0) {
                hit = CPoint{(first + last) / 2, y};
                break;
            }
        }
        if (hit.x < 0) {
            *error = "piano: no key " + std::to_string(c.amount) + " on the piano";
            return 2;
        }
        const CPoint at = d->RootOffset();
        const int x = at.x + hit.x, y = at.y + hit.y;
        // Shift comes with the root's modifiers, as from the keyboard.
        ShotLog("piano %d at %d %d", c.amount, hit.x, hit.y);
        Mouse(kMouseMMOV, x, y);
        Mouse(kMouseLBDN, x, y);
        Mouse(kMouseLBUP, x, y);
        if (c.doubleClick) {
            Mouse(kMouseLBDC, x, y);
            Mouse(kMouseLBUP, x, y);
        }
        return 0;
    }

    // A combo's item: a press on its menu opens the list, a press on the item's row picks it.
    int Choose(CControl* control, const GuiCommand& c, CPoint p)
    {
        CCombo* combo = dynamic_cast<CCombo*>(control);
        CMenuControl* menu = combo ? combo->m_pMenu : nullptr;
        if (!menu) {
            *error = "the control " + ControlTargetText(c) + " is no combo";
            return 2;
        }
        int item = c.amount;
        // The text must equal the item exactly. If several items have the same text the last one
        // is taken, and empty slots in the list are stepped over.
        if (c.byText) {
            item = -1;
            for (int i = 0; i < menu->m_iItemCount && i < kMaxPulldownItems; ++i)
                if (menu->m_pItems[i] && c.texts[0] == menu->m_pItems[i]) item = i;
            if (item < 0) {
                *error = "the combo " + ControlTargetText(c) + " has no item " + Quote(c.texts[0].c_str());
                return 2;
            }
        }
        // An index from the script is not yet checked against this combo, so the test stands here
        // for both ways of naming an item, before the first mouse event.
        if (item < 0 || item >= menu->m_iItemCount) {
            *error = "the combo " + ControlTargetText(c) + " has " + std::to_string(menu->m_iItemCount) +
                " items: no item " + std::to_string(item);
            return 2;
        }
        Mouse(kMouseMMOV, p.x, p.y);
        Mouse(kMouseLBDN, p.x, p.y);
        // Read after the press, since the press is what opens the list.
        CPopupControl* list = menu->m_pPulldown;
        if (!list || !Shown(list) || item >= list->m_iCount || !list->m_pRows[item]) {
            // The button is let go before the error is returned, so the control is not left
            // holding the mouse.
            Mouse(kMouseLBUP, p.x, p.y);
            *error = "the combo " + ControlTargetText(c) + " opened no list";
            return 2;
        }
        CWnd* row = list->m_pRows[item];
        const CPoint at = row->RootOffset();
        const int x = at.x + (row->m_rcClient.right - row->m_rcClient.left) / 2;
        const int y = at.y + (row->m_rcClient.bottom - row->m_rcClient.top) / 2;
        // The pointer goes to the row with the button still held, and the release there picks the
        // item: one long press from the menu to the row. Row positions are read after opening,
        // when the list has its place.
        Mouse(kMouseMMOV, x, y, kMouseButtonHeld);
        Mouse(kMouseLBUP, x, y);
        return 0;
    }
};

// ---------------------------------------------------------------------------------------
// The dump.

// The scope panel's feed of its display: "scope trace T overlay O ring start S span N marker
// on|off P" (-1: no trace).
void DumpScopeFeed(CComponent* panel, std::vector<std::string>* out)
{
    CScopeComponent* s = dynamic_cast<CScopeComponent*>(panel);
    if (!s) return;
    const CScopeDisplay* d = s->m_pScope;
    const CWaveControl* v = d ? d->m_pWave : nullptr;
    // Each pointer is taken from the one before or is null, so a non-null ring means that v can be
    // read as well. Without a ring the line says start -1 and span 0.
    const CSignalBuffer* ring = v ? v->m_pData : nullptr;
    char line[256];
    std::snprintf(line, sizeof line, "scope trace %d overlay %d ring start %d span %d marker %s %g", s->m_iTrace,
                  s->m_iOverlay, ring ? s->m_iRingStart : -1, ring ? v->m_iLength : 0, d && d->m_bMarker ? "on" : "off",
                  d && d->m_pMarkerPosition ? double(*d->m_pMarkerPosition) : 0.0);
    out->push_back(line);
}

// The bar displays among the panel's children: "bars x y w h N yscale S labels L curve LOW..HIGH
// Hz G dB" (labels: 1 the +-24 dB set, 0 the +-12 dB set; the curve part only with a response
// curve), then "bar values V1 ... VN" (the first value of each bar the editor shows).
void DumpBarDisplays(CComponent* panel, const CRect& frame, std::vector<std::string>* out)
{
    char line[256];
    for (CWnd* w = panel->m_pFirstChild; w; w = w->m_pNext) {
        CStickDisplay* d = dynamic_cast<CStickDisplay*>(w);
        CStickControl* s = d ? d->m_pStick : nullptr;
        if (!s) continue;
        const CPoint at = d->RootOffset();
        const CStickData* data = s->m_pData;
        // The smaller of the values stored and the bars shown, so the values line neither reads
        // past the data nor lists values without a bar; 0 when there are no values.
        const int n = data && data->m_pValuesA ? std::min(data->m_iCount, s->BarCount()) : 0;
        std::snprintf(line, sizeof line, "bars %d %d %d %d %d yscale %g labels %d", at.x - frame.left,
                      at.y - frame.top, d->m_iWidth, d->m_iHeight, n, double(s->m_fYScale), d->m_iRange);
        std::string text = line;
        if (const EqResponse* r = s->m_pResponse) {
            std::snprintf(line, sizeof line, " curve %g..%g Hz %g dB", double(r->fLowFreq), double(r->fHighFreq),
                          double(r->fGainRange));
            text += line;
        }
        out->push_back(text);
        std::string values = "bar values";
        for (int i = 0; i < n; ++i) {
            std::snprintf(line, sizeof line, " %.6g", double(data->m_pValuesA[i]));
            values += line;
        }
        out->push_back(values);
    }
}

// The bit-shuffle panel's editor (the cells it shows and its map, entry 0 first) and the
// module's own tables.
void DumpBitPattern(CComponent* panel, std::vector<std::string>* out)
{
    CBitManglerComponent* b = dynamic_cast<CBitManglerComponent*>(panel);
    if (!b) return;
    char word[32];
    std::string line = "bitpattern cells";
    // Null when the panel has no pattern display; the line then reads "cells - map" without
    // entries, and the loop below is not entered.
    const CBitPatternControl* c = b->m_pPattern ? b->m_pPattern->m_pBits : nullptr;
    line += c ? " " + std::to_string(c->m_iCellCount) + " map" : " - map";
    for (int j = 0; c && j < CBitPatternControl::kEntries; ++j) line += " " + std::to_string(c->m_iMap[j]);
    out->push_back(line);
    // The module's tables are read apart from the editor's map above, so the two lines show
    // whether an edit has reached the module.
    if (const CBitMangler* m = dynamic_cast<CBitMangler*>(panel->m_pMachine)) {
        line = "bitshuffle pattern";
        for (int j = 0; j < CBitMangler::kPatternSize; ++j) line += " " + std::to_string(m->m_iPattern[j]);
        line += " words";
        for (int j = 0; j < CBitMangler::kPatternSize; ++j) {
            std::snprintf(word, sizeof word, " 0x%08X", unsigned(m->m_iWords[j]));
            line += word;
        }
        out->push_back(line);
    }
}

// A sample panel's display: "caption" its caption line, "entry S/N" the selected entry of the
// list, "frames F" and "sample NAME" of that entry, "view V" (0 waveform, 1 key map), "region
// on|off A B" the loop region drawn, "play P" the play position, "markers" the marked keys.
void DumpSampleExtras(CComponent* panel, std::vector<std::string>* out)
{
    CSamplePanel* s = dynamic_cast<CSamplePanel*>(panel);
    if (!s) return;
    const CSampleDisplay* d = s->m_pSampleDisplay;
    out->push_back("caption " + (d && d->m_pStatus ? Quote(d->m_pStatus->m_szText) : std::string("-")));
    const CSamplePlayer* p = s->Player();
    char line[512];
    // Counts from 1 for the reader: index 0 of 5 prints "entry 1/5". Without a sample player the
    // line is "entry 0/0".
    std::snprintf(line, sizeof line, "entry %d/%d", p ? s->SelectedIndex() + 1 : 0, p ? p->m_nSamples : 0);
    out->push_back(line);
    const CSampleInfo* e = s->SelectedSample();
    out->push_back("frames " + std::to_string(e ? e->m_nFrames : 0));
    out->push_back("sample " + Quote(e ? e->m_szName : ""));
    const CSampleControl* c = d ? d->m_pSample : nullptr;
    out->push_back("view " + std::to_string(d ? d->m_iView : -1));
    // Without the sample control the lines from "region" on are left out, so a reader of the dump
    // has to allow for a shorter block.
    if (!c) return;
    std::snprintf(line, sizeof line, "region %s %d %d", c->m_bRegion ? "on" : "off", c->m_iRegion[0], c->m_iRegion[1]);
    out->push_back(line);
    // The play position is kept in m_iDragStateA here, as the play marker is for an envelope
    // editor in DumpPanel.
    out->push_back("play " + std::to_string(c->m_iDragStateA));
    std::string markers = "markers";
    for (int i = 0; i < c->m_iMarkerCount && i < CSampleControl::kMaxMarkers; ++i)
        markers += " " + std::to_string(c->m_iMarkerNotes[i]);
    out->push_back(markers);
    // The last three lines, "selection", "zoom" and "offset", give the state of the view; a
    // "select" event shows up in the first of them exactly as the script gave it.
    std::snprintf(line, sizeof line, "selection %d %d", c->m_iSelStart, c->m_iSelEnd);
    out->push_back(line);
    std::snprintf(line, sizeof line, "zoom %g", double(c->m_fZoom));
    out->push_back(line);
    out->push_back("offset " + std::to_string(c->m_iViewStart));
}

// What an envelope editor edits: "editor data count N markers A B steps S" (or "editor data -"
// without a container), "editor values V0 ... V63" (the first value of points 0-63 of those in
// use) and, in step and note-pattern mode, "editor trail" with the lit steps as step:brightness.
void DumpEditorData(const CEnvelopeControl* v, std::vector<std::string>* out)
{
    const CEnvelopeContainer* c = v->m_pContainer;
    char line[256];
    if (!c) {
        out->push_back("editor data -");
        return;
    }
    std::snprintf(line, sizeof line, "editor data count %d markers %d %d steps %d", c->m_iCount, int(c->m_iMarker1),
                  int(c->m_iMarker2), v->m_iSteps);
    out->push_back(line);
    std::string values = "editor values";
    // Held between 0 and 64, so a negative count prints no values and a long envelope does not
    // make an endless line; the full count is in the line above.
    const int n = std::min(std::max(c->m_iCount, 0), 64);
    for (int i = 0; i < n; ++i) {
        std::snprintf(line, sizeof line, " %.6g", double(c->m_Points[i][1]));
        values += line;
    }
    out->push_back(values);
    // Plain envelopes have no steps to light up, so they get no trail line at all, while the step
    // modes print one even when no step is lit.
    if (v->m_iKind == CEnvelopeControl::kEnvelope) return;
    std::string trail = "editor trail";
    for (int i = 0; i < CEnvelopeControl::kMaxSteps; ++i)
        if (v->m_iStepHighlight[i]) trail += " " + std::to_string(i) + ":" + std::to_string(v->m_iStepHighlight[i]);
    out->push_back(trail);
}

// A "Step" module's pattern slots: "step slots" and 1 or 0 for each of the eight.
void DumpStepSlots(CComponent* panel, std::vector<std::string>* out)
{
    const CStep* m = dynamic_cast<CStep*>(panel->m_pMachine);
    if (!m) return;
    std::string slots = "step slots";
    // A slot counts as filled when its pattern object exists; an existing pattern without notes
    // still prints 1.
    for (int i = 0; i < CStep::kPatternSlots; ++i) slots += m->m_pPatterns[i] ? " 1" : " 0";
    out->push_back(slots);
}

// What some panels show beyond their table controls: the level meters (bar controls) among
// the panel's children, "meter x y w h value shown-frame", and an oscillator's preview
// request byte, "preview request N"; a "Pad" module's table rebuild request and waveform index,
// "pad rebuild R waveform W".
void DumpPanelExtras(CComponent* panel, const CRect& frame, std::vector<std::string>* out)
{
    char line[256];
    // Goes through the panel's direct children, since meters are in none of the control tables
    // that DumpPanel lists. Positions are taken relative to the frame, so they match the picture.
    for (CWnd* w = panel->m_pFirstChild; w; w = w->m_pNext)
        if (CBarControl* b = dynamic_cast<CBarControl*>(w)) {
            const CPoint at = b->RootOffset();
            std::snprintf(line, sizeof line, "meter %d %d %d %d %g %d", at.x - frame.left, at.y - frame.top,
                          b->m_rcClient.right - b->m_rcClient.left, b->m_rcClient.bottom - b->m_rcClient.top,
                          double(b->m_fValue), b->ShownFrame());
            out->push_back(line);
        }
    // Stands for "no oscillator"; a request of 0 is printed, so the line tells an idle oscillator
    // from another kind of module.
    int request = -1;
    if (COscillator* o = dynamic_cast<COscillator*>(panel->m_pMachine)) request = o->m_bPreviewRequest;
    if (COscillator2* o = dynamic_cast<COscillator2*>(panel->m_pMachine)) request = o->m_bPreviewRequest;
    if (request >= 0) out->push_back("preview request " + std::to_string(request));
    if (const CPad* pad = dynamic_cast<const CPad*>(panel->m_pMachine))
        out->push_back("pad rebuild " + std::to_string(int(pad->m_bRebuild)) + " waveform " +
                       std::to_string(pad->m_iWaveform));
    DumpScopeFeed(panel, out);
    DumpBarDisplays(panel, frame, out);
    DumpBitPattern(panel, out);
    DumpSampleExtras(panel, out);
    DumpStepSlots(panel, out);
    // A filter plot: its rate, selected band and curves in dB at four frequencies ("right": the
    // second curve), then its text line.
    for (CWnd* w = panel->m_pFirstChild; w; w = w->m_pNext) {
        CFilterPlotDisplay* d = dynamic_cast<CFilterPlotDisplay*>(w);
        const CFilterPlotControl* p = d ? d->m_pPlot : nullptr;
        if (!p) continue;
        std::snprintf(line, sizeof line, "plot rate %g bands %d selected %d", double(p->m_fSampleRate), p->BandCount(),
                      p->m_iSelectedBand);
        out->push_back(line);
        // One pass for a single curve, two when the plot has a second one. The offset picks the
        // second set of values inside the same control.
        for (int s = 0; s <= (p->m_bSecondCurve ? 1 : 0); ++s) {
            const int offset = s ? CFilterPlotControl::kSecondOffset : 0;
            std::snprintf(line, sizeof line, "plot %s 100 %.2f 1000 %.2f 3000 %.2f 10000 %.2f", s ? "right" : "curve",
                          p->ResponseDb(offset, 100.0), p->ResponseDb(offset, 1000.0), p->ResponseDb(offset, 3000.0),
                          p->ResponseDb(offset, 10000.0));
            out->push_back(line);
        }
        out->push_back("plot text " + Quote(d->m_pStatus ? d->m_pStatus->m_szText : ""));
    }
}

// The keyboard panel's piano: "ring" the key ring's entries written since the panel attached
// (the last 32 at most), "pressed" the pressed keys as note:flags, "sounding" the notes it
// shows as note:velocity.
void DumpKeyboardExtras(CComponent* panel, std::vector<std::string>* out)
{
    CKeyboardComponent* k = dynamic_cast<CKeyboardComponent*>(panel);
    if (!k) return;
    char word[32];
    std::string ring = "ring";
    if (CKeyboard* kb = k->m_pKeyboardModule) {
        // No more than the ring holds: after that the oldest entries have been written over.
        const int n = std::min(k->m_iKeysSent, kKeyboardRingSize);
        const int write = kb->m_iKeyWrite.load();
        for (int i = n; i > 0; --i) {
            // Goes from the oldest to the newest entry. The ring size is a power of two, so the
            // mask wraps the index: with 32 entries, write at 2 and three keys sent, it reads 31,
            // 0 and 1. Adding the size first keeps the number from going negative.
            const int e = kb->m_aKeyQueue[(write - i + kKeyboardRingSize) & (kKeyboardRingSize - 1)].load();
            std::snprintf(word, sizeof word, " 0x%04X", unsigned(e));
            ring += word;
        }
    }
    out->push_back(ring);
    std::string pressed = "pressed", sounding = "sounding";
    if (CKeyboardDisplay* d = k->m_pKeyboard) {
        for (int i = 0; i < d->m_iPressedCount && i < CKeyboardDisplay::kMaxPressedKeys; ++i) {
            // The low byte is the note and the bits above it are flags: 0x13C prints as
            // "60:0x100".
            std::snprintf(word, sizeof word, " %d:0x%03X", d->m_aPressed[i] & 0xFF, unsigned(d->m_aPressed[i] & ~0xFF));
            pressed += word;
        }
        for (int i = 0; i < d->m_iHeldCount && i < CKeyboardDisplay::kMaxHeldNotes; ++i) {
            // The low byte is the note and the next one the velocity: 0x643C prints as "60:100".
            std::snprintf(word, sizeof word, " %u:%u", d->m_uHeld[i] & 0xFF, (d->m_uHeld[i] >> 8) & 0xFF);
            sounding += word;
        }
    }
    out->push_back(pressed);
    out->push_back(sounding);
}

// The note-pattern panel: "pattern shown P rows R base B steps S" (P the slot the editor shows,
// -1 none), "pattern slots" with the slots the module has made, "pattern step V C F" (the
// shown pattern's first step: note, velocity, length; its point count N) and "pattern trail"
// with the lit steps as step:brightness.
void DumpPatternExtras(CComponent* panel, std::vector<std::string>* out)
{
    CNotePatternComponent* p = dynamic_cast<CNotePatternComponent*>(panel);
    if (!p) return;
    const CEnvelopeControl* e = p->Editor();
    const CNotePattern* m = p->m_pModule;
    int shown = -1;
    std::string slots = "pattern slots";
    for (int i = 0; m && i < kPatternCount; ++i)
        if (const CEnvelopeContainer* c = m->PatternAt(i)) {
            slots += " " + std::to_string(i);
            // The shown slot is found by comparing addresses: the editor works on the module's own
            // pattern object, not on a copy. If it matches no slot, shown stays -1.
            if (e && e->m_pContainer == c) shown = i;
        }
    char line[256];
    std::snprintf(line, sizeof line, "pattern shown %d rows %d base %d steps %d", shown, e ? e->m_iNoteLevels : 0,
                  e ? e->m_iBaseNote : 0, e ? e->m_iSteps : 0);
    out->push_back(line);
    out->push_back(slots);
    if (const CEnvelopeContainer* c = e ? e->m_pContainer : nullptr) {
        std::snprintf(line, sizeof line, "pattern step %g %g %g count %d", double(c->m_Points[0][1]),
                      double(c->m_Points[0][2]), double(c->m_Points[0][3]), c->m_iCount);
        out->push_back(line);
    }
    std::string trail = "pattern trail";
    for (int i = 0; e && i < CEnvelopeControl::kMaxSteps; ++i)
        if (e->m_iStepHighlight[i]) trail += " " + std::to_string(i) + ":" + std::to_string(e->m_iStepHighlight[i]);
    out->push_back(trail);
}

// Where a text control's text is drawn, in the picture, and whether all of it is: the
// window's own box when the text is empty.
struct TextBox {
    CRect r;
    bool cut;
};
TextBox DrawnText(CTextControl* t, const CRect& frame)
{
    const CPoint at = t->RootOffset();
    const int w = t->m_rcClient.right, h = t->m_rcClient.bottom;
    // Measured with the text control's own font bitmap, so the rectangle is that of the drawn
    // letters and not of the window.
    const int tw = t->GetTextWidth(t->m_pBitmap, t->m_szText);
    int x = t->m_bDrawAtAnchor ? t->m_iX : t->m_ptTextOffset.x;
    const int y = t->m_bDrawAtAnchor ? t->m_iY : t->m_ptTextOffset.y;
    // Centred text: in a window 100 wide with the offset at 0, a text of 40 is moved by 50 - 20 =
    // 30. A text too wide for the window gives a negative shift, which is not applied, so it
    // starts at its normal place and runs out on the right.
    if (t->m_iAlignment == 1) {
        const int shift = w / 2 - t->m_ptTextOffset.x - tw / 2;
        if (shift > 0) x += shift;
    }
    const int fh = t->m_pBitmap ? t->m_pBitmap->m_iCellHeight : h;
    // Cut when the control's limit of visible characters is exceeded or the text passes the left,
    // right or lower edge: in a window 60 wide, a text of 58 starting at 4 ends at 62.
    const bool cut = (t->m_iVisibleChars > 0 && int(std::strlen(t->m_szText)) > t->m_iVisibleChars) || x + tw > w ||
        x < 0 || y + fh > h;
    const int left = at.x - frame.left + x, top = at.y - frame.top + y;
    return TextBox{CRect{left, top, left + tw, top + fh}, cut};
}

// The captions of the panel's controls ("caption X Y W H \"text\" ID", the control's id; " cut"
// when the text does not fit its window), their modulation and link lights ("modled X Y W H") and the frame's title
// bar texts ("title ...": the module menu and the box's name).
void DumpCaptions(ModuleScene& scene, std::vector<std::string>* out)
{
    CComponent* panel = scene.Panel();
    const CRect frame = scene.FrameRect();
    char line[512];
    auto text = [&](const char* kind, CTextControl* t, uint32_t id) {
        // Hidden and empty captions are left out, so each line printed stands for text that is on
        // the picture.
        if (!t || !Shown(t) || !t->m_szText[0]) return;
        const TextBox b = DrawnText(t, frame);
        std::snprintf(line, sizeof line, "%s %d %d %d %d %s %u%s", kind, b.r.left, b.r.top, b.r.Width(), b.r.Height(),
                      Quote(t->m_szText).c_str(), id, b.cut ? " cut" : "");
        out->push_back(line);
    };
    for (CControl* c : TableControls(panel)) {
        if (CModControl* m = dynamic_cast<CModControl*>(c)) {
            text("caption", m->m_pCaption, c->m_uCommandId);
            // Either light may be absent or hidden. The lines carry no id; they follow the caption
            // of the control they belong to.
            for (CSwitchControl* led : {m->m_pModIndicator, m->m_pLinkIndicator}) {
                if (!led || !Shown(led)) continue;
                const CPoint at = led->RootOffset();
                std::snprintf(line, sizeof line, "modled %d %d %d %d", at.x - frame.left, at.y - frame.top,
                              led->m_rcClient.right, led->m_rcClient.bottom);
                out->push_back(line);
            }
        } else if (CSwitch* s = dynamic_cast<CSwitch*>(c)) {
            text("caption", s->m_pCaption, c->m_uCommandId);
        } else if (CCombo* k = dynamic_cast<CCombo*>(c)) {
            text("caption", k->m_pLabel, c->m_uCommandId);
            text("item", k->m_pMenu, c->m_uCommandId);
        }
    }
    // The title bar belongs to the frame and not to the panel, so its texts are read from there
    // and carry the id 0.
    if (CCaption* bar = scene.frame ? scene.frame->m_pCaption : nullptr) {
        text("title", bar->m_pMenu, 0);
        text("title", bar->m_pTitle, 0);
    }
}

void DumpPanel(ModuleScene& scene, std::vector<std::string>* out)
{
    CComponent* panel = scene.Panel();
    const CRect frame = scene.FrameRect();
    char line[1024];
    if (dynamic_cast<CFallbackComponent*>(panel))
        out->push_back("panel fallback");
    else
        out->push_back("panel " + Quote(panel->GetTypeName()));
    // Prints one control. The rectangle is that of the window a click goes to, while parameter and
    // value come from the control itself. Controls without such a window are skipped; hidden ones
    // are printed and marked.
    auto dump = [&](const std::string& id, CControl* c) {
        CWnd* w = PointedWindow(c);
        if (!w) return;
        const CPoint at = w->RootOffset();
        CParam* p = c->m_pParam;
        std::string tail;
        if (CCombo* k = dynamic_cast<CCombo*>(c)) {
            const CMenuControl* m = k->m_pMenu;
            // The selection is tested against the item count before it is used as an index; with
            // nothing selected the item is an empty text.
            const int s = m ? m->m_iSelected : -1;
            tail = " item " + Quote(m && s >= 0 && s < m->m_iItemCount ? m->m_pItems[s] : "");
        } else if (CSwitchControl* b = dynamic_cast<CSwitchControl*>(w)) {
            // Frame 0 of the button's bitmap is off and 1 is on; any other frame is printed as
            // alt.
            tail = std::string(" led ") + (b->m_iFrame == 0 ? "off" : b->m_iFrame == 1 ? "on" : "alt");
        }
        // The quoted name is a temporary string whose characters stay valid until the end of this
        // statement, which is after snprintf has copied them. Coordinates are relative to the
        // frame, as in the picture.
        std::snprintf(line, sizeof line, "%s %s %d %d %d %d %s %g%s%s", id.c_str(), KindOf(c), at.x - frame.left,
                      at.y - frame.top, w->m_rcClient.right - w->m_rcClient.left,
                      w->m_rcClient.bottom - w->m_rcClient.top,
                      p ? Quote(p->m_pszName).c_str() : "-", double(c->GetValue()), tail.c_str(),
                      Shown(w) ? "" : " hidden");
        out->push_back(line);
    };
    for (CControl* c : TableControls(panel)) dump(std::to_string(c->m_uCommandId), c);
    // The display's own buttons, as "display:ID".
    if (CDisplay* d = panel->m_pDisplay)
        for (CWnd* w = d->m_pFirstChild; w; w = w->m_pNext)
            if (CControl* c = dynamic_cast<CControl*>(w))
                if (c->m_uCommandId) dump("display:" + std::to_string(c->m_uCommandId), c);
    // The editor displays among the panel's children: their buttons as "CLASS:ID", then
    // "editor CLASS x y w h", its line's text and an envelope editor's play marker x.
    for (CWnd* w = panel->m_pFirstChild; w; w = w->m_pNext)
        if (CEditorDisplay* e = dynamic_cast<CEditorDisplay*>(w)) {
            const std::string cls = e->m_pszClassName ? e->m_pszClassName : "editor";
            // These buttons are not in the panel's tables. The printed name is the one an event
            // takes, so a line of the dump can be used as the target of a "press".
            for (CSwitchControl* b : e->m_pButtons)
                if (b) dump(cls + ":" + std::to_string(b->m_uCommandId), b);
            const CPoint at = e->RootOffset();
            std::snprintf(line, sizeof line, "editor %s %d %d %d %d", cls.c_str(), at.x - frame.left, at.y - frame.top,
                          e->m_rcClient.Width(), e->m_rcClient.Height());
            out->push_back(line);
            out->push_back("editor status " + (e->m_pStatus ? Quote(e->m_pStatus->m_szText) : std::string("-")));
            if (CEnvelopeControl* v = dynamic_cast<CEnvelopeControl*>(e->m_pEditor)) {
                // The play marker's place is read from m_iDragStateA, in the editor's own
                // coordinates.
                out->push_back("editor marker " + std::to_string(v->m_iDragStateA));
                DumpEditorData(v, out);
            }
        }
    std::snprintf(line, sizeof line, "cells %d x %d", panel->m_iCellsWide, panel->m_iCellsHigh);
    out->push_back(line);
    const CDisplay* d = panel->m_pDisplay;
    out->push_back("status " + (d && d->m_pStatus ? Quote(d->m_pStatus->m_szText) : std::string("-")));
    DumpPanelExtras(panel, frame, out);
    DumpKeyboardExtras(panel, out);
    DumpPatternExtras(panel, out);
    DumpCaptions(scene, out);
}

// ---------------------------------------------------------------------------------------
// The sheet of panels.

int RunPanels(const GuiShotOptions& o, GuiShotResult* r)
{
    std::vector<EditorEntry> names = EditorNames();
    if (!o.moduleShot.panelNames.empty()) {
        std::vector<EditorEntry> wanted;
        for (const std::string& n : o.moduleShot.panelNames) {
            // The names are looked up in the full list without regard to case. The sheet then
            // keeps the caller's order and repeats a name given twice; a name not found ends the
            // run before anything is drawn.
            auto it = std::find_if(names.begin(), names.end(),
                                   [&](const EditorEntry& e) { return strcasecmp(e.name.c_str(), n.c_str()) == 0; });
            if (it == names.end()) {
                r->error = "no editor panel \"" + n + "\"";
                return 2;
            }
            wanted.push_back(*it);
        }
        names.swap(wanted);
    }
    struct Tile {
        std::string label;
        std::vector<uint32_t> pixels;
        int w = 0, h = 0;
    };
    std::vector<Tile> tiles;
    // Default options, so the patch lines and settings of the command line do not touch the sheet:
    // it shows modules as they are first made.
    ModuleShotOptions plain;
    for (const EditorEntry& e : names)
        for (int expanded = 0; expanded <= 1; ++expanded) {
            // A fresh scene for each state, gone at the end of the pass; the pixels are copied
            // into the tile before that, so one canvas at a time is in memory.
            ModuleScene scene;
            std::string why;
            if (scene.Build(e.kind, plain, expanded, &why) != 0) {
                r->error = e.name + ": " + why;
                return 1;
            }
            Tile t;
            t.label = e.name + (HasFactory(e.name) ? "" : " (fallback)") + (expanded ? " expanded" : "");
            t.pixels = scene.FramePixels(&t.w, &t.h);
            tiles.push_back(std::move(t));
        }
    // Two tiles (collapsed, expanded) per name, three names to a row, each tile under its label.
    const int gap = 12, labelHeight = 16, perRow = 6;
    int cellW = 0, cellH = 0;
    for (const Tile& t : tiles) {
        cellW = std::max(cellW, t.w);
        cellH = std::max(cellH, t.h);
    }
    // All cells have the size of the largest tile plus the gap, and are at least 160 wide to leave
    // room for the labels. Tiles up to 200 by 150 give cells of 212 by 150 + 16 + 12 = 178.
    cellW = std::max(cellW + gap, 160);
    cellH += labelHeight + gap;
    // Rounded up: 8 tiles need (8 + 5) / 6 = 2 rows. With the cells of 212 by 178 the sheet is 12
    // + 6 * 212 = 1284 wide and 12 + 2 * 178 = 368 high.
    const int rows = int((tiles.size() + perRow - 1) / perRow);
    const int W = gap + perRow * cellW, H = gap + std::max(rows, 1) * cellH;
    KGUI sheet;
    if (!sheet.Init(W, H, 256, false, nullptr, "panels") || !sheet.m_pTarget) {
        r->error = "no frame buffer for the sheet";
        return 1;
    }
    CPixelBlock& block = *sheet.m_pTarget;
    block.FillRect(0, 0, W, H, 0xD9D5CB);
    CBitmapPicture* font = g_pResource->IsLoaded("Global.Font") ? g_pResource->Get("Global.Font") : nullptr;
    CTextDraw text;
    for (size_t i = 0; i < tiles.size(); ++i) {
        const Tile& t = tiles[i];
        const int x0 = gap + int(i % perRow) * cellW, y0 = gap + int(i / perRow) * cellH;
        // Without the skin's font the sheet is drawn without labels; the tile lines in the log
        // still give the names and places.
        if (font) text.DrawText(block, font, x0, y0, t.label.c_str(), 0, 0, 0);
        for (int y = 0; y < t.h; ++y)
            for (int x = 0; x < t.w; ++x)
                block.m_pPixels[size_t(y0 + labelHeight + y) * W + x0 + x] = t.pixels[size_t(y) * t.w + x];
        ShotLog("tile %s %d %d %d %d", Quote(t.label.c_str()).c_str(), x0, y0 + labelHeight, t.w, t.h);
    }
    // Taken before Destroy, while the sheet's buffer still exists.
    TakeShotPicture(sheet, W, H, r);
    sheet.Destroy();
    return 0;
}

}   // namespace

// ---------------------------------------------------------------------------------------

int RunModuleShot(const GuiShotOptions& o, GuiShotResult* r)
{
    const ModuleShotOptions& m = o.moduleShot;
    // Done before the data folder and the skin are looked for, so the list can be printed where
    // neither is present.
    if (m.listFactories) {
        int registered = 0;
        for (int i = 0; i < ComponentRegistry.GetCount(); ++i)
            if (CComponentProxyBase* p = ComponentRegistry.Get(i)) {
                r->dump.push_back(std::string("panel ") + p->GetName());
                ++registered;
            }
        int fallback = 0;
        // Needs the full panel registry, so it has to come before the registry is emptied for
        // "--fallback-panel" further down.
        for (const EditorEntry& e : EditorNames())
            if (!HasFactory(e.name)) {
                r->dump.push_back("fallback " + e.name);
                ++fallback;
            }
        r->dump.push_back(std::to_string(registered) + " panels, " + std::to_string(fallback) + " on the fallback");
        if (m.module.empty() && !m.panels) return 0;
    }
    char data[4096];
    if (!ShotDataFolder(o, r, data, sizeof data)) return 1;
    // Made before the skin is loaded, so that what the loading reports is already recorded, with
    // ShotBox answering in place of a message box.
    ShotLogScope logScope(r, &ShotBox);
    if (!LoadShotSkin(data, r)) return 1;
    g_LookupTables.Build();
    ShotLog("skin %s, cell size %d", g_pResource->m_szSkinName, SkinMetrics::CellSize);
    PlayedClock clock;
    struct SkinRelease {
        // Objects are destroyed in the reverse order of their declaration. The scene is declared
        // later, so its windows are gone before the bitmaps they draw with are freed here.
        ~SkinRelease() { g_pResource->FreeBitmaps(); }
    } release;
    if (m.panels) return RunPanels(o, r);

    ModuleKind kind;
    if (!ResolveModule(m.module, &kind, &r->error)) return 2;
    // Every editor name has a panel now: with the registry emptied for this shot, the frame
    // makes the fallback panel a module without one would get. The registry is filled again
    // when the shot ends, so that a later shot in the same process finds every panel.
    struct RegistryRefill {
        bool emptied;
        // Clears once more before registering, so that panels are not entered twice, and sorts at
        // the end as the registration alone does not.
        ~RegistryRefill()
        {
            if (!emptied) return;
            ComponentRegistry.Clear();
            RegisterPanels(ComponentRegistry);
            ComponentRegistry.SortProxies();
        }
    } registryRefill{m.fallbackPanel};
    if (m.fallbackPanel) ComponentRegistry.Clear();
    // Block events render through an engine in this process, on an empty data folder of its
    // own; the skin is loaded again afterwards.
    std::unique_ptr<EngineFolder> engineFolder;
    // The order of these declarations matters: the scene below goes first, as its canvas shows the
    // engine's patch, then the engine, and last the folder, once the engine no longer uses it.
    std::unique_ptr<BlockEngine> engine;
    // An engine is made when the script asks for blocks; other shots are spared its start and show
    // the local patch.
    if (std::any_of(o.commands.begin(), o.commands.end(),
                    [](const GuiCommand& c) { return c.kind == GuiCommand::kBlock; })) {
        engineFolder.reset(new EngineFolder);
        engine.reset(new BlockEngine);
        if (engineFolder->path.empty()) {
            r->error = "cannot make a temporary folder";
            return 1;
        }
        // The status goes straight to the caller, so bad host arguments stay a 2 and an engine
        // that cannot be made stays a 1.
        const int started = engine->Start(m, engineFolder->path.c_str(), &r->error);
        if (started != 0) return started;
        if (!LoadShotSkin(data, r)) return 1;
    }
    ModuleScene scene;
    const int built = scene.Build(kind, m, m.expanded, &r->error, engine.get());
    if (built != 0) return built;
    ShotLog("frame %s %d x %d, panel %d x %d cells", kind.boxName.c_str(), scene.frame->m_iWidth,
            scene.frame->m_iHeight, scene.Panel()->m_iCellsWide, scene.Panel()->m_iCellsHigh);
    Player player{scene, &r->error, engine.get()};
    g_openAnswers.clear();
    g_openAnswered = 0;
    g_menuAnswers.clear();
    g_menuAnswered = 0;
    // Answers are gathered from the whole script beforehand, so an "open" line may stand before or
    // after the press that brings up its dialog; what counts is the order among the answers.
    for (const GuiCommand& c : o.commands) {
        if (c.kind == GuiCommand::kDialog) g_openAnswers.push_back(c);
        if (c.kind == GuiCommand::kMenu) g_menuAnswers.push_back(c);
    }
    SetOpenFileDialogCallback(&ShotOpenFile);
    SetSaveFileDialogCallback(&ShotSaveFile);
    scene.root.AppDialogGetString = &ShotGetString;
    InstallShotMenus(scene.root);
    struct DialogRelease {
        // The callbacks are global and outlive this call, so they are taken away on each way out;
        // the menu functions belong to the scene's root and go with it.
        ~DialogRelease()
        {
            SetOpenFileDialogCallback(nullptr);
            SetSaveFileDialogCallback(nullptr);
        }
    } dialogRelease;
    // The events in order; an own file panel plays the ones after its dialog (a failed one
    // there ends the panel and is reported here).
    static Player* s_player = nullptr;
    // Static because the lambda for g_playNext may capture nothing and still needs the player and
    // the first failure. Both are set anew below, so a failure does not carry over into the next
    // run.
    static int s_failed = 0;
    s_player = &player;
    s_failed = 0;
    g_commands = &o.commands;
    g_playNext = [](const GuiCommand& c) {
        // After a failure nothing more is played: the callback returns the first status again
        // until the file panel has closed.
        const int status = s_failed ? s_failed : s_player->Play(c);
        if (status != 0 && !s_failed) s_failed = status;
        return status;
    };
    SetOwnFilePanel(RunOwnFilePanel);
    SetFilePanelRoot(&scene.root);
    struct PlayRelease {
        // Ends the use of the player and the script, which live in this call's frame; a late turn
        // of the file panel then finds null and is cancelled.
        ~PlayRelease()
        {
            g_commands = nullptr;
            g_playNext = nullptr;
            s_player = nullptr;
        }
    } playRelease;
    // The index is moved on before Play, since Play may open a file panel that takes further
    // events itself. If event 0 opens the panel and the panel uses 1 and 2, this loop goes on with
    // 3.
    for (g_nextCommand = 0; g_nextCommand < o.commands.size();) {
        const int status = player.Play(o.commands[g_nextCommand++]);
        if (status != 0) return status;
        // An event that opened the file panel returns 0 even when one played inside the panel
        // failed, so the kept status is looked at as well.
        if (s_failed) return s_failed;
    }
    // The dump and the pixels are both taken after this full repaint, so the lines describe the
    // same state as the picture.
    scene.Paint();
    if (m.dumpPanel) DumpPanel(scene, &r->dump);
    int w = 0, h = 0;
    std::vector<uint32_t> pixels = scene.FramePixels(&w, &h);
    r->editorOpened = true;
    // Size of the frame after the events, which may differ from the one logged at the start if an
    // event expanded or collapsed the panel.
    r->width = w;
    r->height = h;
    r->scale = 256;
    r->pixels.swap(pixels);
    return 0;
}
