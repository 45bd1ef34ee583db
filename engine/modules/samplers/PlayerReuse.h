#pragma once
// What the sample players' ResetForReuse shares: the module base and the list base of a player
// put back as their constructors leave them, before the player's own constructor runs its
// steps again. A player that was loaded, cloned and rendered becomes, field by field, the one
// `new` would give (tests/modules/samplers checks every field and buffer against a new one);
// only its parameters, records and buffers are other blocks than a new one's (the players keep
// their parameters in a CKeptParams (KeptParams.h) across the reset, so that MakeParams makes them
// again on the same blocks). Main thread, while no block renders the module.
//
// A clone (or a twin) may be reset too, once its master no longer lists it: it lets go of its
// master's records and becomes a module of its own.
//
// Afterwards the module has no voice clone, twin, mixing or output buffer, no records (the
// player's EmptyList makes the one empty entry) and only "Out" as its parameter, made as
// every module's constructor makes it; the player's MakeParams appends its own.
#include <cstring>
#include <new>

#include "KeptParams.h"
#include "Machine.h"
#include "Param.h"
#include "SampleList.h"
#include "SignalBuffer.h"

inline void ResetPlayerBaseForReuse(CSamplePlayer& m)
{
    // What a new module does not have: clones (a clone's records are its master's), twin,
    // mixing buffer, output, parameters.
    for (int i = 0; i < kMaxVoices; ++i) {
        CMachine* v = m.m_pVoices[i];
        m.m_pVoices[i] = nullptr;
        if (v && v != &m) delete v;
    }
    if (m.m_pTwin != &m) delete m.m_pTwin;
    m.m_pTwin = nullptr;
    delete m.m_pMix;
    m.m_pMix = nullptr;
    m.ReleaseOutput();
    for (int i = 0; i < kMaxParams; ++i) {
        delete m.m_pParams[i];
        m.m_pParams[i] = nullptr;
    }
    m.m_iParamCount = 0;
    m.m_pOut = nullptr;

    // The module base, as CMachine's constructor sets it.
    m.m_iModeFlags = 0;
    m.m_iModeMask = 0;
    m.m_iDisplayMode = 0;
    m.m_lVoiceStamp = -1;
    m.m_pszType = "";
    m.m_pszInfo = "";
    m.m_pszCaption = "";
    m.m_bEnabled = 1;
    m.m_iVersion = 0;
    m.m_iLoadedVersion = 0;
    m.m_iCpuTicks = 0;
    m.m_iSilentInFrames = 0;
    m.m_iSilentOutFrames = 0;
    m.m_iVoiceNumber = -1;
    m.m_iInstances = 0;
    m.m_iIdleBlocks = 0;
    m.m_iVoiceCount = 0;
    m.m_iVoiceAlloc = 0;
    m.m_iVoiceIndex = -1;
    m.m_pMaster = nullptr;
    m.m_bLayoutChanged = 0;
    m.m_lBlock = -1;
    m.m_bSkippedBlock = 255;
    m.m_pInstrument = nullptr;
    m.m_iFrames = 0;
    m.m_iEventCursor = 0;
    m.m_pEvents = nullptr;
    m.m_iBlockSize = kBlockFrames;
    m.m_bNoHistory = 0;
    m.m_bRotated = 0;
    m.m_bSource = 0;
    m.m_iTag = 0;
    m.m_fTargetMin = 0.0f;
    m.m_fTargetMax = 1.0f;
    m.m_bBroken = 0;
    m.m_bBrokenReported = 0;
    m.m_iChannels = 1;
    m.m_bInProcess = 0;
    m.m_fVoiceContext[0] = 0.0f;
    m.m_fVoiceContext[1] = 0.0f;
    m.m_fVoiceContext[2] = 0.15f;
    m.m_iResetMark = 1;
    m.m_pPitchSignal = nullptr;
    m.m_bHasPitchSignal = 0;
    m.m_pTriggerSignal = nullptr;
    m.m_bHasTriggerSignal = 0;
    m.m_lStartTime = 0;
    m.m_iFlags = 0;
    m.m_iBoxIndex = 0;
    m.m_pFirstInput = nullptr;
    for (int i = 0; i < kMaxInputs; ++i) {
        m.m_pInputs[i] = nullptr;
        m.m_fAmounts[i] = 1.0f;
    }
    m.m_iInputCount = 0;
    m.m_pfnRenderVoices = nullptr;
    m.m_bResourcesReleased = 0;
    m.m_iParamsMark = 0;
    m.m_lParamsCheckBlock = -1;
    m.m_OutRamp = KRamp{};
    m.m_OutRamp.Init(64);
    for (int i = 0; i < kParamSlots; ++i) {
        m.m_bParamModulated[i] = 0;
        m.m_pParamSignal[i] = nullptr;
        m.m_pParamCursor[i] = nullptr;
        m.m_pParamCursorRight[i] = nullptr;
    }
    std::memset(m.m_szName, 0, sizeof m.m_szName);
    std::strcpy(m.m_szName, "untitled");
    // "Out", made as the module base's constructor makes it (on its kept block).
    MakeOutParam(m);
    m.m_iParamsMark = 0;

    // The list base, as CSamplePlayer's constructor sets it (its records go with the player's
    // own reset, which may delete them).
    m.m_nSelected = 0;
    m.m_nSampleLock.store(0);
    m.m_nRendering.store(0);
    m.m_nRecordState = -1;
    m.m_nRecordSample = 0;
    m.m_nRecordPos = 0;
    m.m_bInputReceived = 0;
    m.m_bHasStereo = 0;
    m.m_pSample = nullptr;
    std::memset(m.m_KeyCount, 0, sizeof m.m_KeyCount);
    std::memset(m.m_KeyMap, 0, sizeof m.m_KeyMap);
    if (m.m_pRecordInput) {
        // Its arrays kept and zeroed, as Init does for a buffer of the same size.
        m.m_pRecordInput->Init(kRecordInputFrames, false, 1);
        m.m_pRecordInput->SetChannels(2);
    } else {
        m.m_pRecordInput = new (std::nothrow) CSignalBuffer;
        if (m.m_pRecordInput) {
            m.m_pRecordInput->Init(kRecordInputFrames, false, 1);
            m.m_pRecordInput->SetChannels(2);
        }
    }
}
