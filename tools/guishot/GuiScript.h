#pragma once
// The event language of guishot: one command per --do argument or per line of a --script file.
// Coordinates are GUI pixels from the top left of the editor.
//
//   click X Y [left|right|middle] [double] [hold] [shift] [control] [command]
//                                              (hold: the button stays down, an open list open)
//   drag X1 Y1 X2 Y2 [steps N] [right] [shift] [control] [command]
//   move X Y
//   wheel X Y NOTCHES [shift] [control]        (a notch is 120 up, -120 down)
//   key NAME|CHAR|CODE                         (backspace tab return escape space left up right down
//                                              pageup pagedown)
//   idle N                                     (N idle calls of the editor)
//   menu ID | menu "Item/Sub item" | menu dismiss      (answer for the next menu)
//   alert N                                    (answer for the next alert: button N from 0)
//   string "TEXT" | size "W" "H" | properties "NAME" "AUTHOR" "DESCRIPTION"
//   open "PATH" | save "PATH" | cancel         (answer for the next dialog)
//   desktop                                    (the next dialog goes to the desktop's chooser as
//                                              the shells run it; without one the engine's own
//                                              panel opens and the events after it act there)
//   type "TEXT"                                (a key for each character)
//   shot "FILE.png"                            (the frame buffer as it is now; with --module and
//                                              an own file panel open, the log gets "file panel
//                                              X Y W H list Y rows N x H buttons Y X0 X1")
// Events on the controls of a module panel (guishot --module), by command id:
//   press ID|CLASS[:ID] [right] [shift] [control] [double]
//                         a click on a control; CLASS: the first child window of that class
//                         ("display"), with :ID its child of that id ("display:6152")
//   turn ID DY            a vertical drag from the control's centre by DY pixels (up: negative)
//   roll ID N             N wheel notches over the control
//   choose ID ITEM        a combo's item, by number from 0 or by its text
//   touch ID              the control notifies its value as it is
//   drop "PATH"           a file dropped on the panel
//   block N               N audio blocks of 256 frames through the patch
//   piano NOTE [shift] [double]   a click on a key of the "Keyboard" panel's piano (low on a
//                         white key, in the middle of a black one): press and release
// A line starting with '#' and an empty line do nothing.
#include <string>
#include <vector>

struct GuiCommand {
    enum Kind {
        kNone,
        kClick,
        kDrag,
        kMove,
        kWheel,
        kKey,
        kIdle,
        kMenu,
        kAlert,
        kDialog,
        // Control events of a module panel (ControlEvents.cpp).
        kPress,
        kTurn,
        kRoll,
        kChoose,
        kTouch,
        kDrop,
        kBlock,
        kPiano,   // amount: the note
        kSelect,   // a sample control's selection: x to x2 (frames)
        kType,   // texts[0]: the characters
        kShot,   // texts[0]: the PNG file
    } kind = kNone;
    int x = 0, y = 0, x2 = 0, y2 = 0;
    int button = 0;   // 0 left, 1 right, 2 middle
    bool doubleClick = false;
    bool hold = false;   // click: pressed and not released
    int modifiers = 0;   // bit 0 Control, bit 1 Shift, bit 2 Command
    int steps = 8;   // moves of a drag
    int amount = 0;   // wheel notches, idle count, alert button, key code, menu id
    bool byText = false;   // menu: answer by item-text path
    bool dismiss = false;   // menu dismissed / dialog cancelled
    std::string dialog;   // "string", "size", "properties", "open", "save", "desktop"
    std::vector<std::string> texts;
    int control = 0;   // control events: the command id (0 with a class: its first child)
    std::string windowClass;   // press CLASS[:ID]
};

// Largest accepted coordinate, count and text of a command.
constexpr int kGuiMaxCoordinate = 1 << 20;
constexpr int kGuiMaxCount = 100000;
constexpr size_t kGuiMaxLine = 8192;

// Splits a line into words; "..." quotes a word (\" and \\ inside). False on an open quote.
bool SplitGuiWords(const std::string& line, std::vector<std::string>* words, std::string* error);
// The control events (press, turn, roll, choose, touch, drop, block) from a line split into
// words: false when the verb is none of them; else *ok tells whether the words were right
// (with a reason in error).
bool ParseControlEvent(const std::vector<std::string>& words, GuiCommand* command, bool* ok, std::string* error);
// "ID" or "CLASS[:ID]" of a control event into the command.
bool ParseControlTarget(const std::string& word, GuiCommand* command);
// The text of a control event's target ("6171", "display:6152").
std::string ControlTargetText(const GuiCommand& command);
// One command from a line. False with a reason; an empty or comment line gives kNone.
bool ParseGuiCommand(const std::string& line, GuiCommand* command, std::string* error);
// Every line of a script text; false with "line N: reason" at the first bad one.
bool ParseGuiScript(const std::string& text, std::vector<GuiCommand>* commands, std::string* error);
