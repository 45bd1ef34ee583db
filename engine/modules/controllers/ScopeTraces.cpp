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
    for (int part = 0; part < kParts; part++)
        if (!InitPart(frames, part)) return false;
    return true;
}

namespace {

// Part `part` of a picture (the shown window, the one behind it, the input block; two channels
// each) with windows of `windowFrames` frames: its buffer, and its frames in *frames.
CSignalBuffer& PicturePart(CScopePicture& p, int part, int windowFrames, int* frames)
{
    const int buffer = part / 2;
    *frames = buffer == 2 ? kThroughFrames : windowFrames;
    return buffer == 0 ? p.shown : buffer == 1 ? p.overlay : p.through;
}

// One channel of a buffer, as Init(frames, false, 1) makes both: the left one sets the buffer
// up with it alone, the right one is added.
bool MakeChannel(CSignalBuffer& b, int frames, int channel)
{
    if (channel == 0) {
        b.Init(frames, true, 1);
        return b.m_pChannel[0] != nullptr;
    }
    b.AllocChannel(1, frames);
    return b.m_pChannel[1] != nullptr;
}

constexpr int kViewParts = 6;   // the other view: three buffers of two channels

// Both channels of every buffer of the picture, with windows of `windowFrames` frames.
bool Sized(const CScopePicture& p, int windowFrames)
{
    return Made(p.shown) && Made(p.overlay) && Made(p.through) && p.shown.m_iAllocFrames[0] == windowFrames &&
        p.overlay.m_iAllocFrames[0] == windowFrames;
}

}   // namespace

bool CScopeStore::InitPart(int frames, int part)
{
    if (frames < 1 || part < 0 || part >= kParts) return false;
    bool made;
    if (part < 2 * kTraces) {
        made = MakeChannel(m_Rings[part / 2], frames, part % 2);
    } else {
        const int q = part - 2 * kTraces;
        int n = 0;
        CSignalBuffer& b = PicturePart(m_Pictures[q / 6], q % 6, WindowFrames(frames), &n);
        made = MakeChannel(b, n, q % 2);
    }
    if (made && part == kParts - 1) m_iFrames = frames;
    return made;
}

int64_t CScopeStore::PartBytes(int frames, int part)
{
    if (frames < 1 || part < 0 || part >= kParts) return 0;
    if (part < 2 * kTraces) return int64_t(frames) * int64_t(sizeof(float));
    const int q = (part - 2 * kTraces) % 6;
    return int64_t(q / 2 == 2 ? kThroughFrames : WindowFrames(frames)) * int64_t(sizeof(float));
}

CScopeTraceStores::~CScopeTraceStores()
{
    Release();
}

void CScopeTraceStores::DropMaking()
{
    delete m_pMaking;
    m_pMaking = nullptr;
    m_iMakingFrames = 0;
    m_iMadeParts = 0;
}

void CScopeTraceStores::Release()
{
    delete m_pHanded.exchange(nullptr, std::memory_order_acquire);
    delete m_pInUse.exchange(nullptr, std::memory_order_acquire);
    delete m_pGivenBack.exchange(nullptr, std::memory_order_acquire);
    m_iHandedFrames = 0;
    DropMaking();
    for (CScopePicture& v : m_Views) {
        Drop(v.shown);
        Drop(v.overlay);
        Drop(v.through);
        v.trace = v.overlayTrace = -1;
        v.valid = 0;
    }
    m_bViewValid = 0;
}

bool CScopeTraceStores::MakePart()
{
    if (m_iMadeParts < CScopeStore::kParts) return m_pMaking->InitPart(m_iMakingFrames, m_iMadeParts++);
    const int q = m_iMadeParts++ - CScopeStore::kParts;
    int n = 0;
    CSignalBuffer& b = PicturePart(m_Views[1 - m_iView], q, CScopeStore::WindowFrames(m_iMakingFrames), &n);
    return MakeChannel(b, n, q % 2);
}

void CScopeTraceStores::Prepare(int frames, bool whole)
{
    delete m_pGivenBack.exchange(nullptr, std::memory_order_acquire);
    if (frames < 1) return;
    if (frames == m_iHandedFrames || whole) DropMaking();
    if (frames == m_iHandedFrames) return;
    CScopeStore* store = nullptr;
    if (whole) {
        store = new (std::nothrow) CScopeStore;
        if (!store) return;
        if (!store->Init(frames)) {
            delete store;
            return;
        }
    } else {
        // A part of about kPartBytes a call (one at least), the store's and then the other
        // view's; a store for another size is dropped.
        if (m_pMaking && m_iMakingFrames != frames) DropMaking();
        if (!m_pMaking) {
            m_pMaking = new (std::nothrow) CScopeStore;
            if (!m_pMaking) return;
            m_iMakingFrames = frames;
            m_iMadeParts = 0;
        }
        const int total = CScopeStore::kParts + kViewParts;
        int64_t spent = 0;
        while (m_iMadeParts < total) {
            const int part = m_iMadeParts;
            const int64_t bytes = part < CScopeStore::kParts
                ? CScopeStore::PartBytes(frames, part)
                : int64_t((part - CScopeStore::kParts) / 2 == 2 ? kThroughFrames : CScopeStore::WindowFrames(frames)) *
                    int64_t(sizeof(float));
            if (spent > 0 && spent + bytes > kPartBytes) return;
            if (!MakePart()) {
                DropMaking();   // memory is short: from the start at a later call
                return;
            }
            spent += bytes;
        }
        store = m_pMaking;
        m_pMaking = nullptr;
        m_iMakingFrames = 0;
        m_iMadeParts = 0;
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
        if (!Sized(m_Views[m_iView], frames)) {
            // The other view, made beside the store, or this one made again at once.
            if (Sized(m_Views[1 - m_iView], frames)) {
                m_iView = 1 - m_iView;
            } else if (!m_Views[m_iView].Init(frames)) {
                m_bViewValid = 0;
                return nullptr;
            }
        }
        m_Views[m_iView].CopyFrom(*newest);
        m_bViewValid = 1;
    }
    return m_bViewValid ? &m_Views[m_iView] : nullptr;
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
