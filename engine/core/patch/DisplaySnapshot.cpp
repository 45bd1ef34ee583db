/*
 * Carries finished render blocks to the editor's displays without letting either thread wait. The
 * render side copies a block into a slot and publishes it; the editor side copies the newest slot
 * into a view it alone uses. The handover object creates the snapshot at the editor's first
 * request, so before that a published block costs one pointer load and is dropped. Sample storage
 * is allocated once for the three slots.
 */
#include "DisplaySnapshot.h"

#include <cstring>
#include <new>

#include "DisplayHandover.h"

CDisplaySnapshot::CDisplaySnapshot() : m_iFrames(0), m_pStorage(nullptr), m_Slots{} {}

CDisplaySnapshot::~CDisplaySnapshot()
{
    delete[] m_pStorage;
}

bool CDisplaySnapshot::Init(int frames)
{
    // A second call changes nothing and reports whether storage exists, even if it asks for
    // another size.
    if (m_pStorage || frames < 1 || frames > (1 << 20)) return m_pStorage != nullptr;
    m_pStorage = new (std::nothrow) float[size_t(6) * size_t(frames)]();
    if (!m_pStorage) return false;
    m_View.Init(frames, false, 1);
    if (!m_View.m_pChannel[0] || !m_View.m_pChannel[1]) {
        delete[] m_pStorage;
        m_pStorage = nullptr;
        return false;
    }
    m_iFrames = frames;
    for (int s = 0; s < 3; s++) {
        Slot& slot = m_Slots[s];
        // One allocation holds three slots of two channels: with 512 frames, slot 1 starts at
        // float 1024 and its second channel at 1536.
        slot.channel[0] = m_pStorage + size_t(2 * s) * size_t(frames);
        slot.channel[1] = slot.channel[0] + frames;
        slot.length = 0;
        slot.channels = 1;
        slot.ringStart = slot.signalFlags = 0;
        slot.ring = 0;
        slot.silent = 1;
        slot.broken = 0;
    }
    return true;
}

void CDisplaySnapshot::Publish(const CSignalBuffer* block)
{
    if (!m_pStorage || !block || !block->m_pLeft) return;
    Slot& slot = m_Slots[m_Turn.Writing()];
    int n = block->m_iCapacity < m_iFrames ? block->m_iCapacity : m_iFrames;
    if (n < 0) n = 0;
    // A block whose two channels share one buffer is published as mono, which saves the second
    // copy.
    const bool two = block->m_iChannels == 2 && block->m_pRight && block->m_pRight != block->m_pLeft;
    std::memcpy(slot.channel[0], block->m_pLeft, sizeof(float) * size_t(n));
    if (two) std::memcpy(slot.channel[1], block->m_pRight, sizeof(float) * size_t(n));
    slot.length = block->m_iLength < n ? (block->m_iLength < 0 ? 0 : block->m_iLength) : n;
    slot.channels = two ? 2 : 1;
    slot.ringStart = block->m_iRingStart;
    slot.signalFlags = block->m_iSignalFlags;
    slot.ring = block->m_bRing;
    slot.silent = block->m_bSilent;
    slot.broken = block->m_bBroken;
    m_Turn.Publish();
}

CSignalBuffer* CDisplaySnapshot::Take()
{
    if (!m_pStorage) return nullptr;
    const int held = m_Turn.Take();
    if (held >= 0) {
        const Slot& slot = m_Slots[held];
        // The slot's whole capacity is copied, not only its length.
        std::memcpy(m_View.m_pChannel[0], slot.channel[0], sizeof(float) * size_t(m_iFrames));
        if (slot.channels == 2) std::memcpy(m_View.m_pChannel[1], slot.channel[1], sizeof(float) * size_t(m_iFrames));
        m_View.m_iLength = slot.length;
        m_View.SetChannels(slot.channels);
        m_View.m_iRingStart = slot.ringStart;
        m_View.m_iSignalFlags = slot.signalFlags;
        m_View.m_bRing = slot.ring;
        m_View.m_bSilent = slot.silent;
        m_View.m_bBroken = slot.broken;
        m_View.m_bPeakValid = 0;
    }
    return &m_View;
}

CDisplayHandover::~CDisplayHandover()
{
    delete m_pSnapshot.load(std::memory_order_relaxed);
}

void CDisplayHandover::Publish(const CSignalBuffer* block)
{
    if (CDisplaySnapshot* s = m_pSnapshot.load(std::memory_order_acquire)) s->Publish(block);
}

CSignalBuffer* CDisplayHandover::Take(int frames)
{
    CDisplaySnapshot* s = m_pSnapshot.load(std::memory_order_relaxed);
    if (!s) {
        s = new (std::nothrow) CDisplaySnapshot;
        if (!s) return nullptr;
        // The frame count matters only on the call that creates the snapshot.
        if (!s->Init(frames)) {
            delete s;
            return nullptr;
        }
        // The release store pairs with the acquire load in Publish, so the render sees a fully
        // initialised snapshot.
        m_pSnapshot.store(s, std::memory_order_release);
    }
    return s->Take();
}
