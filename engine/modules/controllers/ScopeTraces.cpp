#include "ScopeTraces.h"

#include <cstring>
#include <new>

namespace {

constexpr int kThroughFrames = 256;

// The frames of `from` that readers see (its capacity, as a window sets it), channels, length
// (a window's is its trace's, which readers bound by the capacity) and flags, into `to`.
void CopyBuffer(CSignalBuffer& to, const CSignalBuffer& from)
{
    int n = from.m_iCapacity;
    const int room = to.m_pChannel[0] && to.m_pChannel[1] ? to.m_iAllocFrames[0] : 0;
    if (n > room) n = room;
    if (n < 0 || !from.m_pChannel[0]) n = 0;
    const bool two = from.m_iChannels == 2 && from.m_pChannel[1];
    if (n > 0) {
        std::memcpy(to.m_pChannel[0], from.m_pChannel[0], sizeof(float) * size_t(n));
        if (two) std::memcpy(to.m_pChannel[1], from.m_pChannel[1], sizeof(float) * size_t(n));
    }
    to.m_iCapacity = n;
    to.m_iLength = from.m_iLength;
    to.SetChannels(two ? 2 : 1);
    to.m_bRing = from.m_bRing;
    to.m_iRingStart = from.m_iRingStart;
    to.m_bSilent = from.m_bSilent;
    to.m_bBroken = from.m_bBroken;
    to.m_bPeakValid = 0;
}

// The storage freed, and nothing left pointing into it.
void Drop(CSignalBuffer& b)
{
    b.Free();
    b.m_pLeft = b.m_pRight = b.m_pHistory[0] = b.m_pHistory[1] = nullptr;
    b.m_iCapacity = b.m_iLength = 0;
}

bool Made(const CSignalBuffer& b)
{
    return b.m_pChannel[0] && b.m_pChannel[1];
}

}   // namespace

bool CScopePicture::Init(int windowFrames)
{
    shown.Init(windowFrames, false, 1);
    overlay.Init(windowFrames, false, 1);
    through.Init(kThroughFrames, false, 1);
    return Made(shown) && Made(overlay) && Made(through);
}

void CScopePicture::CopyFrom(const CScopePicture& from)
{
    CopyBuffer(shown, from.shown);
    CopyBuffer(overlay, from.overlay);
    CopyBuffer(through, from.through);
    trace = from.trace;
    overlayTrace = from.overlayTrace;
    span = from.span;
    ringStart = from.ringStart;
    fillPos = from.fillPos;
    valid = from.valid;
    locked = from.locked;
}

int CScopeStore::WindowFrames(int frames)
{
    const int most = frames / 2 + 1 > kMinWindow ? frames / 2 + 1 : kMinWindow;
    return most < frames ? most : frames;
}

bool CScopeStore::Init(int frames)
{
    if (frames < 1) return false;
    for (CSignalBuffer& r : m_Rings) {
        r.Init(frames, false, 1);
        if (!Made(r)) return false;
    }
    for (CScopePicture& p : m_Pictures)
        if (!p.Init(WindowFrames(frames))) return false;
    m_iFrames = frames;
    return true;
}

CScopeTraceStores::~CScopeTraceStores()
{
    Release();
}

void CScopeTraceStores::Release()
{
    delete m_pHanded.exchange(nullptr, std::memory_order_acquire);
    delete m_pInUse.exchange(nullptr, std::memory_order_acquire);
    delete m_pGivenBack.exchange(nullptr, std::memory_order_acquire);
    m_iHandedFrames = 0;
    Drop(m_View.shown);
    Drop(m_View.overlay);
    Drop(m_View.through);
    m_View.trace = m_View.overlayTrace = -1;
    m_View.valid = 0;
    m_bViewValid = 0;
}

void CScopeTraceStores::Prepare(int frames)
{
    delete m_pGivenBack.exchange(nullptr, std::memory_order_acquire);
    if (frames < 1 || frames == m_iHandedFrames) return;
    CScopeStore* store = new (std::nothrow) CScopeStore;
    if (!store) return;
    if (!store->Init(frames)) {
        delete store;
        return;
    }
    m_iHandedFrames = frames;
    // A store the render has not taken yet is replaced; one it took is no longer here.
    delete m_pHanded.exchange(store, std::memory_order_acq_rel);
}

CScopePicture* CScopeTraceStores::Take()
{
    // A store the render gives back is freed only by Prepare, on this thread: the one read here
    // stays while this call copies from it.
    CScopeStore* store = m_pInUse.load(std::memory_order_acquire);
    const CScopePicture* newest = store ? store->Take() : nullptr;
    if (newest) {
        const int frames = CScopeStore::WindowFrames(store->Frames());
        if (m_View.shown.m_iAllocFrames[0] != frames && !m_View.Init(frames)) {
            m_bViewValid = 0;
            return nullptr;
        }
        m_View.CopyFrom(*newest);
        m_bViewValid = 1;
    }
    return m_bViewValid ? &m_View : nullptr;
}

CScopeStore* CScopeTraceStores::Adopt()
{
    CScopeStore* store = m_pInUse.load(std::memory_order_relaxed);
    if (!m_pHanded.load(std::memory_order_relaxed) || m_pGivenBack.load(std::memory_order_acquire)) return store;
    CScopeStore* handed = m_pHanded.exchange(nullptr, std::memory_order_acquire);
    if (!handed) return store;
    m_pInUse.store(handed, std::memory_order_release);
    m_pGivenBack.store(store, std::memory_order_release);
    return handed;
}
