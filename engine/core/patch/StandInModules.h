#pragma once
// Stand-in modules: a registry row whose module class has not been written yet holds a
// CStandInMachine with the row's type name and category. It has no parameters of its own
// (only the base's "Out"), renders silence, and keeps the bytes of a stored module of its type:
// what it loaded (the real module's parameters and data) it saves back unchanged, so a patch
// that uses such a type survives being loaded and saved again. Keeping the row occupied keeps
// every later row where saved patches expect it.
#include <cstdint>
#include <vector>

#include "Machine.h"
#include "MachineRegistry.h"

// Largest stored module a stand-in keeps (a larger one loads as the base module and saves
// without its own data; a message says so).
constexpr uint64_t kStandInKeepLimit = 64u << 20;

class CStandInMachine : public CMachine {
public:
    CStandInMachine(const char* name, const char* category);
    void Save(CStorage* storage) override;
    void Load(CStorage* storage) override;
    CSignalBuffer* GetData(int n) override;
    CMachine* CreateVoice(CMachine* master, int voiceIndex) override;

    // Forgets the kept bytes (the module was not in the patch its box loaded).
    void ForgetStored()
    {
        m_Stored.clear();
        m_bStored = false;
    }
    bool HasStored() const { return m_bStored; }

    const char* m_pszCategory;

private:
    std::vector<unsigned char> m_Stored;   // the module's stored bytes, after its chunk header
    bool m_bStored = false;
};

class CStandInProxy : public CMachineProxyBase {
public:
    constexpr CStandInProxy(const char* name, const char* category) : m_pszName(name), m_pszCategory(category) {}
    CMachine* CreateMachine() override;
    const char* GetName() override { return m_pszName; }
    const char* GetCategory() override { return m_pszCategory; }

private:
    const char* m_pszName;
    const char* m_pszCategory;
};
