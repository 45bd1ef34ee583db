#pragma once
// The editor-panel registry: one static factory per panel class, sorted by name once after
// registration and searched by name (without regard to case) when a module's editor opens.
#include <new>

class CComponent;

// Abstract factory of one editor panel class.
class CComponentProxyBase {
public:
    virtual ~CComponentProxyBase() {}
    // A new panel of the class; the caller owns it.
    virtual CComponent* CreateComponent() = 0;
    // The constant panel name the factory answers to ("Osc 1", "StandardFilter").
    virtual const char* GetName() = 0;
};

template <class T>
class CComponentProxy : public CComponentProxyBase {
public:
    constexpr explicit CComponentProxy(const char* name) : m_pszName(name) {}
    CComponent* CreateComponent() override { return new (std::nothrow) T; }
    const char* GetName() override { return m_pszName; }

private:
    const char* m_pszName;
};

constexpr int kComponentRegistryCapacity = 64;

class CComponentRegistry {
public:
    // Appends a factory; false (nothing changes) when the registry is full or p is null.
    bool Register(CComponentProxyBase* p);
    // Bubble sort by name without regard to case: passes over the pairs (i, i + 1) swap a pair
    // whose first name compares greater, until a pass makes no swap.
    void SortProxies();
    // Binary search of the sorted list without regard to case: the index, or -1.
    int FindComponentProxy(const char* name) const;
    int GetCount() const { return m_iCount; }
    CComponentProxyBase* Get(int i) const { return i >= 0 && i < m_iCount ? m_pProxies[i] : nullptr; }
    void Clear();

    CComponentProxyBase* m_pProxies[kComponentRegistryCapacity];
    int m_iCount;
};

// The process-wide panel registry, filled and sorted by the library's static initialiser.
extern CComponentRegistry ComponentRegistry;

// Enters the panel factories (PanelRegistry.cpp); the initialiser sorts afterwards.
void RegisterPanels(CComponentRegistry& registry);
