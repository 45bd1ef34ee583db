#pragma once
// A reference-counted object implementing FUnknown, the base of our plug-in's own objects
// (parameters, streams). Objects are created with a count of 1 and delete themselves when
// the last reference goes.
#include "Vst3Interfaces.h"
#include <atomic>

namespace Steinberg {

// Thread-safe reference counter for classes that implement several interfaces and define
// addRef/release themselves.
class RefCounter {
public:
    uint32 add() { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Answers the count after the release; 0 means the owner must delete itself.
    uint32 remove() { return m_count.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    uint32 count() const { return m_count.load(std::memory_order_relaxed); }

private:
    std::atomic<uint32> m_count{1};
};

class FObject : public FUnknown {
public:
    FObject() = default;
    FObject(const FObject&) = delete;
    FObject& operator=(const FObject&) = delete;
    virtual ~FObject() = default;

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return m_refs.add(); }
    uint32 release() override;
    uint32 refCount() const { return m_refs.count(); }

private:
    RefCounter m_refs;
};

// Owning smart pointer for any interface: releases on destruction.
template <class I>
class IPtr {
public:
    IPtr() = default;
    // Takes over one reference that the caller already holds.
    static IPtr adopt(I* p)
    {
        IPtr r;
        r.m_p = p;
        return r;
    }
    // Adds a reference of its own.
    explicit IPtr(I* p) : m_p(p)
    {
        if (m_p) m_p->addRef();
    }
    IPtr(const IPtr& o) : m_p(o.m_p)
    {
        if (m_p) m_p->addRef();
    }
    IPtr(IPtr&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    IPtr& operator=(IPtr o)
    {
        std::swap(m_p, o.m_p);
        return *this;
    }
    ~IPtr()
    {
        if (m_p) m_p->release();
    }
    I* get() const { return m_p; }
    I* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    void reset() { IPtr().swapWith(*this); }
    void swapWith(IPtr& o) { std::swap(m_p, o.m_p); }

private:
    I* m_p = nullptr;
};

// Queries interface I of an object; an empty pointer when it has none.
template <class I>
IPtr<I> QueryInterfaceOf(FUnknown* unknown)
{
    void* obj = nullptr;
    if (!unknown || unknown->queryInterface(I::iid, &obj) != kResultOk || !obj) return IPtr<I>();
    return IPtr<I>::adopt(static_cast<I*>(obj));
}

}   // namespace Steinberg
