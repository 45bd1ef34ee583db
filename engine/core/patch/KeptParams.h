#pragma once
// The parameters of a module kept across its reset: while a CKeptParams lives, CMachine::MakeParam
// on its thread takes the parameters it took from the module, in their list order, before it
// makes new ones. A taken parameter keeps its block; MakeParam sets it up as it sets up a new
// one (CParam::Init clears every field the constructor sets and frees the modulation buffer;
// the name, the flags and the owner are put back here). Those not taken again are deleted when
// it ends. For a module's reset that makes its parameters again (the sample players'
// ResetForReuse: one allocation less, on fresh memory, per parameter). Main thread, while no
// block renders the module; the module is left with an empty parameter list.
#include "Machine.h"

class CKeptParams {
public:
    explicit CKeptParams(CMachine& m);
    ~CKeptParams();
    CKeptParams(const CKeptParams&) = delete;
    CKeptParams& operator=(const CKeptParams&) = delete;

    // The next kept parameter, ready for MakeParam's set-up; null when every one was taken.
    CParam* Next();

private:
    CParam* m_pParams[kMaxParams];
    int m_iCount = 0;
    int m_iNext = 0;
    CKeptParams* m_pOuter;
};

// "Out", the first parameter of every module, made on m and appended as CMachine's constructor
// makes it (m_bParamsMade set, then cleared when it could not be made): for a reset that makes
// a module's parameters again (on kept blocks while a CKeptParams lives).
void MakeOutParam(CMachine& m);
