#pragma once
// CBox: one node of the patch graph. A box belongs to one module category and owns one
// instance of every registered module type of that category (its candidates), of which one
// is selected: switching a node's module type selects another candidate and carries the
// connections over, and every candidate keeps its own settings. The box holds the node's
// name, canvas position, mono/stereo choice, enabled state and a saved copy of its inputs;
// the selected module holds the live input list. Only the selected candidate holds its large
// buffers and threads (CMachine::PrepareResources).
//
// Boxes are built and edited on the main thread under the patch-edit lock. Modules read only
// m_pMachine and m_szName while rendering.
#include <cstdint>

#include "Machine.h"
#include "Memory.h"
#include "Storage.h"

constexpr int kBoxNameSize = 40;   // "Controller16"
constexpr int kBoxInputNameSize = 30;
constexpr int kBoxCategorySize = 32;   // category text (a patch box keeps its patch name here)
constexpr int kMaxBoxCandidates = 20;
constexpr int kMaxBoxInputs = 16;
constexpr int kBoxSavedUnit = 20;   // canvas unit of saved positions

// Positions are kept in pixels of the skin's layout cell (LayoutCellSize, Layout.h) and saved
// converted to the unit 20.

class CBox : public CObj, public K_ALIGN<CBox, 6> {
public:
    CBox();
    ~CBox() override;

    // "Component", category, inputs (names and amounts), position, flags, channels and every
    // candidate by type name and as an object.
    void Save(CStorage* storage) override;
    // Reads what Save writes (and older files: inputs without amounts, the type names
    // "Patch" and "303like"), then selects the stored row and applies the stored enabled state.
    void Load(CStorage* storage) override;

    // Appends one new module of every registry row whose category equals the text without
    // regard to case, in registry order, each without its large buffers and threads until it
    // is selected.
    void AddMachine(const char* category);
    // Appends a module as the next candidate (the box owns it). False, and the module deleted,
    // when the box holds kMaxBoxCandidates already or the module is null.
    bool AddCandidate(CMachine* machine);
    // Selects a candidate: it takes the box's saved inputs, channel count and index, and makes
    // its large buffers and threads, which the other candidates give back. A row outside the
    // candidates shows "SelectMachine failed" and changes nothing.
    void SelectMachine(int row);
    // The first candidate row whose type name equals the text without regard to case; else
    // "Unable to FindMachine %s" and -1.
    int FindMachine(const char* type);
    // Connects an input box with an amount to the selected module (connecting a box that is
    // already an input disconnects it; null disconnects every input). False when the 17th
    // input is refused or no module is selected.
    bool Connect(CBox* input, float amount);
    // Copies the selected module's inputs into the saved copy and their box names into
    // m_szInputNames ("none" for an empty slot).
    void UpdateInputNames();
    // Whether the target is reached from the box by following the selected modules' inputs
    // upstream. The caller clears every box's m_bVisited first; a visited box answers false.
    static bool IsReachable(CBox* from, CBox* target);
    // Enables or disables the selected module and its voice clones: a module enabled from
    // disabled is reset, a disabled one has its output cleared and marked silent.
    void Enable(bool on);
    // Deletes every candidate and returns to the constructed state.
    void Clear();

    CMachine* m_pMachine;   // the selected candidate
    CMachine* m_pCandidates[kMaxBoxCandidates];   // owned
    uint8_t m_bVisited;   // mark of the cycle check (1 after construction)
    int m_iLastInput;   // input added by the last Connect, else -1
    int m_iChannels;   // 1 mono, 2 stereo
    int m_iCount;   // candidates
    int m_iCandidateCount;   // candidates created
    int m_iSelected;   // the selected row
    CBox* m_pInputBoxes[kMaxBoxInputs];   // saved copy of the inputs (not owned)
    float m_fInputAmounts[kMaxBoxInputs];
    int m_iInputCount;
    char m_szName[kBoxNameSize];   // category text and number, "Filter2"
    char* m_pszFirstInputName;   // m_szInputNames[0]
    char m_szInputNames[kMaxBoxInputs][kBoxInputNameSize];
    char m_szCategory[kBoxCategorySize];   // written by the box class
    unsigned m_iIndex;   // index within the category (0-15)
    uint8_t m_bFlag;   // 1
    uint8_t m_bEnabled;   // the enabled state last set
    int m_iX, m_iY;   // canvas position in pixels at the current unit
    uint8_t m_bPanelOpen;   // first editor flag (1)
    uint8_t m_iModeBits;   // the selected module's mode flags & its mode mask
    uint8_t m_bEditorFlag2;   // second editor flag (1)

private:
    void ResetFields();

    CBox(const CBox&) = delete;
    CBox& operator=(const CBox&) = delete;
};
