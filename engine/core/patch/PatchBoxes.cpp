/*
 * Builds the boxes of a patch with their candidate modules, and wraps a whole patch in a box that
 * can be written to a storage stream and read back. Each category constructor hands its word to
 * one helper, which fills the candidate list and selects row 0; CreateCategoryBox maps the same
 * words to those constructors. The wrapping box keeps its patch as candidate 0, and Save and Load
 * both reach it through GetInstrument. Load has to read the fields in the order in which Save
 * writes them.
 */
#include "PatchBoxes.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "Instrument.h"
#include "Output.h"

const char* const kPatchImageTag = "<patch>";

namespace {

// Copies at most size - 1 characters and terminates the result; a null source gives an empty text.
// Into a field of 40 a name of 60 characters leaves its first 39.
void CopyText(char* dst, size_t size, const char* src)
{
    if (!dst || size == 0) return;
    size_t n = src ? strnlen(src, size - 1) : 0;
    if (n) std::memcpy(dst, src, n);
    dst[n] = 0;
}

// A category box: one candidate of every registered type of the category, row 0 selected.
void InitCategoryBox(CBox* box, const char* category)
{
    CopyText(box->m_szCategory, sizeof box->m_szCategory, category);
    box->AddMachine(category);
    if (box->m_iCandidateCount > 0) box->SelectMachine(0);
}

}   // namespace

COscillatorBox::COscillatorBox()
{
    InitCategoryBox(this, "Generator");
}
CFilterBox::CFilterBox()
{
    InitCategoryBox(this, "Filter");
}
CPitchBox::CPitchBox()
{
    InitCategoryBox(this, "Controller");
}
CAmplifierBox::CAmplifierBox()
{
    InitCategoryBox(this, "Amplifier");
}
CEffectBox::CEffectBox()
{
    InitCategoryBox(this, "Effect");
}
CModulatorBox::CModulatorBox()
{
    InitCategoryBox(this, "Modulator");
}

COutputBox::COutputBox()
{
    CopyText(m_szCategory, sizeof m_szCategory, "Output");
    if (AddCandidate(new COutput)) SelectMachine(0);
}

CBox* CreateCategoryBox(const char* word)
{
    if (!word) return nullptr;
    struct Kind {
        const char* word;
        CBox* (*make)();
    };
    static const Kind kKinds[] = {
        {"Generator", []() -> CBox* { return new COscillatorBox; }},
        {"Filter", []() -> CBox* { return new CFilterBox; }},
        {"Controller", []() -> CBox* { return new CPitchBox; }},
        {"Amplifier", []() -> CBox* { return new CAmplifierBox; }},
        {"Effect", []() -> CBox* { return new CEffectBox; }},
        {"Modulator", []() -> CBox* { return new CModulatorBox; }},
        {"Output", []() -> CBox* { return new COutputBox; }},
    };
    for (const Kind& k : kKinds)
        if (std::strcmp(word, k.word) == 0) return k.make();
    return nullptr;
}

// ---------------------------------------------------------------------------------------

CInstrumentBox::CInstrumentBox()
{
    m_iFormatVersion = kInstrumentBoxVersion;
    m_szAuthor[0] = 0;
    m_szDescription[0] = 0;
    m_bLoadFailed = 0;
    CopyText(m_szCategory, sizeof m_szCategory, "Instrument");
    CopyText(m_szPatchName, sizeof m_szPatchName, "Instrument");
    if (AddCandidate(new CInstrument)) SelectMachine(0);
}

CInstrument* CInstrumentBox::GetInstrument() const
{
    // Candidate 0 is the CInstrument added by the constructor. The result is null if there is
    // none, so Save and Load test it.
    return static_cast<CInstrument*>(m_iCandidateCount > 0 ? m_pCandidates[0] : nullptr);
}

void CInstrumentBox::SetPatchName(const char* name)
{
    CopyText(m_szPatchName, sizeof m_szPatchName, name);
    CopyText(m_szCategory, sizeof m_szCategory, name);
}
void CInstrumentBox::SetAuthor(const char* text)
{
    CopyText(m_szAuthor, sizeof m_szAuthor, text);
}
void CInstrumentBox::SetDescription(const char* text)
{
    CopyText(m_szDescription, sizeof m_szDescription, text);
}

void CInstrumentBox::Save(CStorage* s)
{
    s->WriteString(kPatchImageTag);
    int version = kInstrumentBoxVersion;
    s->WriteInt(&version);
    s->WriteString(m_szPatchName);
    s->WriteString(m_szAuthor);
    // The length counts the terminator: a text of 5 characters writes 6, then the 5 bytes and the
    // zero byte.
    unsigned length = (unsigned)strnlen(m_szDescription, sizeof m_szDescription - 1) + 1;
    s->WriteUInt(&length);
    s->WriteData(m_szDescription, length - 1);
    unsigned char zero = 0;
    s->WriteByte(&zero);
    CInstrument* patch = GetInstrument();
    if (patch) {
        s->WriteObject(patch);
    } else {
        // An empty patch is written in place of a missing one, because Load expects a patch object
        // at the end of the image.
        CInstrument* empty = new CInstrument;
        s->WriteObject(empty);
        delete empty;
    }
}

void CInstrumentBox::Load(CStorage* s)
{
    m_bLoadFailed = 0;
    char text[256];
    s->ReadString(text, sizeof text);
    if (std::strcmp(text, kPatchImageTag) != 0) {
        // The older image: the name, then the patch.
        SetPatchName(text);
    } else {
        int version = 0;
        s->ReadInt(&version);
        m_iFormatVersion = version;
        s->ReadString(text, sizeof text);
        SetPatchName(text);
        s->ReadString(text, sizeof text);
        CopyText(m_szAuthor, sizeof m_szAuthor, text);
        // Version 1 holds the description as a string, read through the 256-byte buffer; other
        // versions hold a length and the bytes.
        if (version == 1) {
            s->ReadString(text, sizeof text);
            CopyText(m_szDescription, sizeof m_szDescription, text);
        } else {
            unsigned length = 0;
            s->ReadUInt(&length);
            // The length comes from the image, so it is compared with what remains before anything
            // is read or skipped by it.
            if (!s->ReadFailed() && (uint64_t)length > s->Remaining()) {
                s->Error("Patch description longer than the patch");
                m_bLoadFailed = 1;
                return;
            }
            // What does not fit is skipped, so that the stream stands at the patch object
            // afterwards: a length of 5000 keeps 4095 bytes and skips 905.
            unsigned kept = length < (unsigned)kPatchDescriptionSize - 1 ? length : (unsigned)kPatchDescriptionSize - 1;
            s->ReadData(m_szDescription, kept);
            m_szDescription[kept] = 0;
            s->SkipBytes(length - kept);
        }
    }
    if (s->ReadFailed()) {
        m_bLoadFailed = 1;
        return;
    }
    CInstrument* patch = GetInstrument();
    // The name and texts read so far stay set when the patch itself fails to load.
    if (!patch || !s->ReadObject(patch) || patch->m_bLoadFailed) m_bLoadFailed = 1;
}
