#pragma once
// The box classes that fix a box's category and candidate modules, the Output box, and the
// box that wraps a whole patch (a program slot of the bank, a sub-patch slot, and the image
// of a patch file).
#include <cstdint>

#include "Box.h"

class CInstrument;

// One candidate of every registered module type of the category, row 0 selected.
class COscillatorBox : public CBox {
public:
    COscillatorBox();
};
class CFilterBox : public CBox {
public:
    CFilterBox();
};
class CPitchBox : public CBox {
public:
    CPitchBox();
};
class CAmplifierBox : public CBox {
public:
    CAmplifierBox();
};
class CEffectBox : public CBox {
public:
    CEffectBox();
};
class CModulatorBox : public CBox {
public:
    CModulatorBox();
};
// Holds the patch's one Output module.
class COutputBox : public CBox {
public:
    COutputBox();
};

constexpr int kPatchAuthorSize = 128;   // 127 characters and a terminator
constexpr int kPatchDescriptionSize = 4096;   // 4095 characters and a terminator
constexpr int kInstrumentBoxVersion = 2;
extern const char* const kPatchImageTag;   // "<patch>"

// The box around a whole patch. Its category text holds the patch name.
constexpr int kPatchBoxNameSize = 40;
class CInstrumentBox : public CBox {
public:
    CInstrumentBox();

    // "<patch>", version 2, patch name, author, description (length and bytes), then the
    // patch as an object.
    void Save(CStorage* storage) override;
    // Reads what Save writes, or the older image (a name, then the patch object). Sets
    // m_bLoadFailed when the image or the patch in it is damaged.
    void Load(CStorage* storage) override;

    CInstrument* GetInstrument() const;
    const char* GetPatchName() const { return m_szPatchName; }
    void SetPatchName(const char* name);
    void SetAuthor(const char* text);
    void SetDescription(const char* text);

    int m_iFormatVersion;
    // The patch name, 39 characters as the bank's program names; the category text keeps
    // what fits of it.
    char m_szPatchName[kPatchBoxNameSize];
    char m_szAuthor[kPatchAuthorSize];
    char m_szDescription[kPatchDescriptionSize];
    uint8_t m_bLoadFailed;
};

// Creates the box class of a category word ("Generator" ... "Modulator", "Output"); null for
// any other word or when memory is short.
CBox* CreateCategoryBox(const char* word);
