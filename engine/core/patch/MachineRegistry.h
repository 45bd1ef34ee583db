#pragma once
// The module registry: one static factory object per module type, in a fixed order. Boxes
// walk it to create their candidate modules (one of every type of their category, in
// registry order), and the patch window's menus and patch scripts find types by name.
//
// The order is part of the saved format: a box stores the row of its selected candidate, and
// rows follow the registry order. Rows are never sorted, inserted or removed.
class CMachine;

// Abstract factory of one module type.
class CMachineProxyBase {
public:
    virtual ~CMachineProxyBase() {}
    // A new module of the type (64-byte aligned), or null when memory is short.
    virtual CMachine* CreateMachine() = 0;
    // The type name, which is also the machine id written into saved patches ("Osc 1").
    virtual const char* GetName() = 0;
    // "Generator", "Filter", "Controller", "Amplifier", "Effect", "Modulator" or "Instrument Bank".
    virtual const char* GetCategory() = 0;
};

// The factory of module class T. T allocates itself 64-byte aligned (K_ALIGN) and yields
// null instead of throwing when memory is short.
template <class T>
class CMachineProxy : public CMachineProxyBase {
public:
    constexpr CMachineProxy(const char* name, const char* category) : m_pszName(name), m_pszCategory(category) {}
    CMachine* CreateMachine() override { return new T; }
    const char* GetName() override { return m_pszName; }
    const char* GetCategory() override { return m_pszCategory; }

private:
    const char* m_pszName;
    const char* m_pszCategory;
};

constexpr int kMachineRegistryCapacity = 128;
constexpr int kModuleTypeCount = 69;   // registered module types

class CMachineRegistry {
public:
    // Appends a factory; false (nothing changes) when the registry is full or p is null.
    bool Register(CMachineProxyBase* p);
    int GetCount() const { return m_iCount; }
    // The factory of a row, null outside 0..count-1.
    CMachineProxyBase* Get(int row) const { return row >= 0 && row < m_iCount ? m_pProxies[row] : nullptr; }
    // The first row whose type name equals the name without regard to case (and, when a
    // category is given, whose category equals it the same way); -1 when there is none.
    int Find(const char* name, const char* category = nullptr) const;
    // Empties the registry (for the static initialiser).
    void Clear();

    CMachineProxyBase* m_pProxies[kMachineRegistryCapacity];
    int m_iCount;
};

// The process-wide module registry, filled by the library's static initialiser.
extern CMachineRegistry MachineRegistry;

// Enters the module types, in their fixed order, and installs what a module switch carries
// over between modules of one family (ModuleCarry.h) (ModuleRegistry.cpp).
void RegisterModules(CMachineRegistry& registry);
