/*
 * Keeps two fixed-capacity tables of proxy pointers and looks entries up by name, ignoring case.
 * Machines stay in registration order and are scanned linearly; components are found by binary
 * search, so SortProxies must run after the last Register and before FindComponentProxy.
 */
#include <strings.h>

#include "ComponentRegistry.h"
#include "MachineRegistry.h"

bool CMachineRegistry::Register(CMachineProxyBase* p)
{
    if (!p || m_iCount < 0 || m_iCount >= kMachineRegistryCapacity) return false;
    m_pProxies[m_iCount++] = p;
    return true;
}

// A null category matches any; among duplicates the earliest registered wins.
int CMachineRegistry::Find(const char* name, const char* category) const
{
    if (!name) return -1;
    for (int i = 0; i < m_iCount; i++) {
        CMachineProxyBase* p = m_pProxies[i];
        if (!p || strcasecmp(p->GetName(), name) != 0) continue;
        if (category && strcasecmp(p->GetCategory(), category) != 0) continue;
        return i;
    }
    return -1;
}

void CMachineRegistry::Clear()
{
    // Drops the pointers without deleting the proxies.
    for (int i = 0; i < kMachineRegistryCapacity; i++) m_pProxies[i] = nullptr;
    m_iCount = 0;
}

bool CComponentRegistry::Register(CComponentProxyBase* p)
{
    if (!p || m_iCount < 0 || m_iCount >= kComponentRegistryCapacity) return false;
    m_pProxies[m_iCount++] = p;
    return true;
}

void CComponentRegistry::SortProxies()
{
    bool swapped = true;
    while (swapped) {
        swapped = false;
        for (int i = 0; i + 1 < m_iCount; i++) {
            // Strictly greater: swapping equal names would keep `swapped` true forever.
            if (strcasecmp(m_pProxies[i]->GetName(), m_pProxies[i + 1]->GetName()) > 0) {
                CComponentProxyBase* t = m_pProxies[i];
                m_pProxies[i] = m_pProxies[i + 1];
                m_pProxies[i + 1] = t;
                swapped = true;
            }
        }
    }
}

int CComponentRegistry::FindComponentProxy(const char* name) const
{
    if (!name) return -1;
    int lo = 0, hi = m_iCount - 1;
    while (lo <= hi) {
        // With names A, C, E, looking up E probes index 1, then lo = 2 finds it.
        int mid = (lo + hi) / 2;
        int c = strcasecmp(m_pProxies[mid]->GetName(), name);
        if (c == 0) return mid;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

void CComponentRegistry::Clear()
{
    for (int i = 0; i < kComponentRegistryCapacity; i++) m_pProxies[i] = nullptr;
    m_iCount = 0;
}
