#pragma once
// The frame of a voice clone's idle block (CMachine::IdleBlock): CanEnterIdleBlock,
// EnterIdleBlock and LeaveIdleBlock, defined here inline. A module whose IdleBlock uses them
// includes this header: they run twice per idle voice slot and block (the clone and the source
// it accounts for), where a call and the reloads around it cost as much as their work.
#include <cstdint>

#include "HostTiming.h"
#include "Platform.h"
#include "Instrument.h"
#include "Machine.h"
#include "SignalBuffer.h"

namespace idleframe {

// Silence counters saturate instead of overflowing after hours of silence.
constexpr int kSilenceRunLimit = 0x40000000;

inline int AddFrames(int run, int n)
{
    if (n < 0) n = 0;
    return run > kSilenceRunLimit - n ? kSilenceRunLimit : run + n;
}

// A clone's or twin's inputs as its master has them, at the start of each block. Every reader
// of a module's inputs stops at m_iInputCount, so only the entries below the master's count
// are taken; those past it keep whatever they held and are never read.
inline void TakeMasterInputs(CMachine* m)
{
    const CMachine* master = m->m_pMaster;
    const int count = master->m_iInputCount;
    const int used = count < 0 ? 0 : (count > kMaxInputs ? kMaxInputs : count);
    for (int i = 0; i < used; i++) {
        m->m_pInputs[i] = master->m_pInputs[i];
        m->m_fAmounts[i] = master->m_fAmounts[i];
    }
    m->m_iInputCount = count;
    m->m_pFirstInput = master->m_pFirstInput;
}

}   // namespace idleframe

// The record a voice slot's idle blocks are listened with (Machine.h), set on the rendering
// thread around the slot's IdleBlock.
extern MERVANE_THREAD_WORD IdleRestRecord* g_pIdleRest;

inline void CMachine::NoteIdleRest(int64_t* mark)
{
    IdleRestRecord* r = g_pIdleRest;
    if (!r) return;
    if (r->count >= IdleRestRecord::kMaxClones) {
        r->spoiled = true;
        return;
    }
    IdleRestRecord::Clone& e = r->clones[r->count++];
    e.machine = this;
    e.mark = mark ? mark : &m_lBlock;
    e.silent = m_pOutput->m_bSilent != 0;
}

inline void CMachine::SpoilIdleRest()
{
    if (IdleRestRecord* r = g_pIdleRest) r->spoiled = true;
}

__attribute__((always_inline)) inline bool CMachine::CanEnterIdleBlock(int n) const
{
    // The master's NeedsMix(), read in place.
    auto MasterMixes = [this] {
        const int count = m_pMaster->m_iInputCount;
        return count > 1 || (count == 1 && m_pMaster->m_fAmounts[0] != 1.0f);
    };
    if (!g_bIdleBlocks || IsTwin() || m_iVoiceIndex < 0 || !m_pMaster || m_pMaster == this) return false;
    const CSignalBuffer* o = m_pOutput;
    const CSignalBuffer* mo = m_pMaster->m_pOutput;
    if (!o || !mo || m_iChannels != o->m_iChannels || mo->m_iChannels != o->m_iChannels) return false;
    const int64_t counter = m_pInstrument ? m_pInstrument->m_lBlock : m_lBlock + 1;   // BlockCounter()
    if (m_lBlock + 1 != counter || m_bInProcess) return false;
    if (n < 1 || n > m_iBlockSize || !m_bEnabled || m_bBroken || MasterMixes()) return false;
    return m_bSource || m_pMaster->m_iInputCount > 0;
}

__attribute__((always_inline)) inline void CMachine::EnterIdleBlock(int n)
{
    m_bLayoutChanged = 0;
    m_bSkippedBlock = 0;
    m_lBlock = m_pInstrument ? m_pInstrument->m_lBlock : m_lBlock + 1;   // BlockCounter()
    m_bRotated = 0;
    m_pMaster->m_iInstances++;
    idleframe::TakeMasterInputs(this);
    if (m_bHasPitchSignal && m_pPitchSignal) m_pOutput->m_iSignalFlags |= m_pPitchSignal->m_iSignalFlags;
    m_iFrames = n;
    m_bInProcess = 1;
    if (g_bCpuMeter) m_lStartTime = KAbsoluteTime();
    m_iIdleBlocks++;
}

__attribute__((always_inline)) inline CSignalBuffer* CMachine::LeaveIdleBlock()
{
    m_bInProcess = 0;
    if (g_bCpuMeter) {
        uint64_t now = KAbsoluteTime();
        if (m_lStartTime && now >= m_lStartTime) m_pMaster->m_iCpuTicks += (int64_t)(now - m_lStartTime);
        m_lStartTime = now;
    }
    m_bHasPitchSignal = 0;
    m_iSilentOutFrames = m_pOutput->m_bSilent ? idleframe::AddFrames(m_iSilentOutFrames, m_iFrames) : 0;
    return m_pOutput;
}
