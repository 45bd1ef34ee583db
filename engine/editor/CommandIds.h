#pragma once
// Every command id and id range of the patch window's command table, by name. The window's
// message map (InstrumentWindow.cpp) uses only these names; a range is a First/Last pair,
// both ends included. Several ranges overlap single ids: the map lists the single ids first,
// and the first entry that holds an id takes it.
//
// The commands the controls send (8828-8830, 8832, 8543, 10009) are named in gui/Control.h,
// where the control layer sees them, and the host's program change (8570 + program) in
// KSynth.h; they are checked against this table below.
#include <cstdint>

#include "KSynth.h"
#include "ParamKinds.h"
#include "gui/Control.h"

enum : uint32_t {
    // Main context menu and the control panel's buttons.
    kCmdPatchProperties = 6203,
    kCmdNewPatch = 6204,   // empty the program slot
    kCmdAbout = 6210,
    kCmdManual = 6211,
    kCmdPatchBrowser = 6212,

    // Frames and view.
    kCmdMinimizeAll = 6215,
    kCmdMaximizeAll = 6216,
    kCmdAutoArrange = 6217,
    kCmdToggleControlPanel = 6218,
    kCmdStartupInSimplex = 6219,
    kCmdDeleteModule = 6221,
    kCmdDefaultWindowSize = 6223,
    kCmdCustomWindowSize = 6224,
    kCmdWireTypeFirst = 6225,
    kCmdWireTypeLast = 6230,
    kCmdSimplexView = 6228,
    kCmdRemoveUnused = 6229,
    kCmdCloneModule = 6231,
    kCmdSkinFirst = 6250,
    kCmdSkinLast = 6270,
    kCmdModulationView = 6271,
    kCmdHideAllModulation = 6272,
    kCmdUpdateCheckOnStartup = 6300,
    kCmdCheckForUpdateNow = 6301,
    kCmdWindowScaleFirst = 6310,
    kCmdWindowScaleLast = 6325,
    kCmdPresetFirst = 6500,
    kCmdPresetLast = 6600,

    // Module and parameter menus.
    kCmdAddModulatorFirst = 7000,
    kCmdAddModulatorLast = 7049,
    kCmdAddFedModuleFirst = 7050,
    kCmdAddFedModuleLast = 7100,
    kCmdResponseCurveFirst = 7738,
    kCmdResponseCurveLast = 7740,
    kCmdEditSideFirst = 7741,
    kCmdEditSideLast = 7743,
    kCmdScaleValueFirst = 7744,
    kCmdScaleValueLast = 7999,
    kCmdProgramListFirst = 8000,   // the window's program list: 8000 + slot
    kCmdProgramListLast = 8025,
    kCmdRouteParamFirst = 8400,
    kCmdRouteParamLast = 8414,
    kCmdAssignSlotFirst = 8415,
    kCmdAssignSlotLast = 8543,

    // Programs and banks.
    kNewPatchMenuFirst = 8550,   // "New Patch" templates: 8550 + template
    kNewPatchMenuLast = 8566,
    kCmdLoadProgramFirst = 8570,   // "Load Patch": 8570 + program
    kCmdLoadProgramLast = 8697,
    kCmdStoreProgramFirst = 8698,   // "Store Patch": 8698 + program
    kCmdStoreProgramLast = 8825,
    kCmdModulationModeFirst = 8826,
    kCmdModulationModeLast = 8834,
    kCmdStoreMenu = 8831,
    kCmdLinkOutputDisplay = 8833,
    kCmdBankMenu = 8834,
    kCmdBankSelectFirst = 8837,   // "Bank Select": 8837 + registered bank, then <New Bank...>
    kCmdBankSelectLast = 8901,
    kCmdExpressionDepthFirst = 9092,
    kCmdExpressionDepthLast = 9348,
    kCmdLoadPatchScript = 9349,
    kCmdSaveScreenshot = 9350,
    kCmdToolFirst = 9349,
    kCmdToolLast = 9381,
    kCmdMpeMenuFirst = 9364,   // the tool menu's MPE submenu: "MPE Enabled", the global mode, the ranges
    kCmdMpeMenuLast = 9372,
    kCmdBankInstallList = 9385,   // "Bank Install": ask for the list of banks
    kCmdBankInstallFirst = 9386,   // 9386 + installable bank
    kCmdBankInstallLast = 9449,
    kCmdRangeSelectionFirst = 9450,
    kCmdRangeSelectionLast = 9529,

    // Frames.
    kCmdModuleMenu = 10005,
    kCmdFrameForward = 10014,
    kReplaceMenuFirst = 12500,
    kReplaceMenuLast = 12620,
    kInsertMenuFirst = 12700,
    kInsertMenuLast = 12900,
    kSwapMenuFirst = 12900,
    kSwapMenuLast = 12916,
};

// The patch browser's own controls (they report to the browser, not through this table; the
// window's map never sees them).
enum : uint32_t {
    kBrowserBankRowFirst = 6031,   // bank list rows: 6031 + row
    kBrowserBankRowLast = 6062,
    kBrowserBankUp = 6151,
    kBrowserBankDown = 6152,
    kBrowserSearchSwitch = 6153,
    kBrowserButtonFirst = 6151,   // the browser's button range
    kBrowserButtonLast = 6165,
    kBrowserProgramRowFirst = 11001,   // program list rows: 11001 + row
    kBrowserProgramRowLast = 11160,
};
// The module menu of a frame's title bar and what it reaches.
enum : uint32_t {
    kCmdBypassModule = 12620,   // "Bypass", the last item of "Replace"
    kCmdSwapBackward = 12900,
    kCmdSwapForward = 12901,
    kCmdCategoryInputFirst = 7050,   // "Input" / "New": a new module of a category feeding the box
    kCmdCategoryInputLast = 7055,
    // "Input": the patch's boxes from 13000, "none" the next id. A range of its own, above
    // every other command, so that a patch with many boxes reaches no other handler.
    kCmdAddInputFirst = 13000,
    kCmdAddInputLast = 13099,
};
static_assert(kCmdAddInputLast - kCmdAddInputFirst + 1 >= 6 * 16 + 1, "an input item per box and \"none\"");
static_assert(uint32_t(kCmdBypassModule) == uint32_t(kReplaceMenuFirst) + 120 &&
                  uint32_t(kCmdSwapBackward) == uint32_t(kSwapMenuFirst),
              "the module menu's fixed items");

// "Bank Select" holds one item per registered bank and "<New Bank...>": 65 ids.
static_assert(kCmdBankSelectLast - kCmdBankSelectFirst == kMaxBanks, "bank select ids for kMaxBanks banks");
static_assert(kCmdBankInstallLast - kCmdBankInstallFirst + 1 == kMaxBanks, "bank install ids for kMaxBanks names");
static_assert(kCmdLoadProgramLast - kCmdLoadProgramFirst + 1 == 128, "a load id per program");
static_assert(kCmdStoreProgramLast - kCmdStoreProgramFirst + 1 == 128, "a store id per program");
static_assert(kCmdLoadProgramFirst == kLoadProgramCommand, "the host's program change is a load command");
static_assert(kCmdNextProgram == 8828 && kCmdPreviousProgram == 8829 && kCmdProgramButton == 8830 &&
                  kCmdRefreshControlPanel == 8832 && kCmdParamMenu == 10009 &&
                  uint32_t(kCmdAssignNoSlot) == uint32_t(kCmdAssignSlotLast),
              "the controls' commands");

// The parameter menu of a module panel's control and the knob menu of a control panel knob.
enum : uint32_t {
    kCmdNewModulator = 7005,   // "New" of a parameter's "Input": a new modulator on it
    kCmdResetParameter = 8401,
    kCmdToggleParamShowMod = 8402,
    kCmdSetControlMax = 8407,
    kCmdSetControlMin = 8408,
    kCmdClearControlRange = 8409,
    kCmdLearnMidiControl = 8410,
    kCmdClearMidiControl = 8411,
    kCmdUnlinkControl = 8412,
    kCmdRenameControl = 8413,
    kCmdModModeLinear = 8826,
    kCmdModModeRangeScaled = 8827,
    kCmdNoteMaxFirst = 7872,   // "Note Max": 7872 + note
    kCmdMpeRangeFirst = 9480,   // "MPE PB Range": 2, 4, 12, 24, 48, 96 semitones
    kCmdMpeRangeLast = 9485,
    // "Input" of a parameter: the patch's boxes from 13200, "none" the next id; the option
    // switches 13400 + their position. Ranges of their own, so that a patch with many boxes or
    // a parameter with many switches reaches no other handler.
    kCmdModulationInputFirst = 13200,
    kCmdModulationInputLast = 13299,
    kCmdParamOptionFirst = 13400,
    kCmdParamOptionLast = 13419,
    // "Presets" of the module menu.
    kCmdPresetSave = 6500,
    kCmdPresetDefault = 6501,
    kCmdPresetLoadFirst = 6510,
};
static_assert(kCmdModulationInputLast - kCmdModulationInputFirst + 1 >= 6 * 16 + 1, "a source item per box and \"none\"");
static_assert(kCmdParamOptionFirst + 3 + kParamOptionSwitchCount - 1 <= kCmdParamOptionLast, "an id per option switch");
