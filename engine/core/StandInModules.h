#pragma once
// Stand-in modules: a registry row whose module class has not been written yet holds a
// CStandInMachine with the row's type name and category. It has no parameters of its own
// (only the base's "Out"), saves and loads as any module, and renders silence. Keeping the
// row occupied keeps every later row where saved patches expect it.
#include "Machine.h"
#include "MachineRegistry.h"

class CStandInMachine : public CMachine {
public:
    CStandInMachine(const char* name, const char* category);
    CSignalBuffer* GetData(int n) override;
    CMachine* CreateVoice(CMachine* master, int voiceIndex) override;

    const char* m_pszCategory;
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
