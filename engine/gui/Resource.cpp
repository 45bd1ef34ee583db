#include "gui/Resource.h"

#include <cstdlib>
#include <new>

#include "MsgBox.h"

namespace {

void DestroyResource()
{
    delete g_pResource;
    g_pResource = nullptr;
}

}   // namespace

void CreateResourceManager()
{
    g_pResource = new (std::nothrow) CResource;
    std::atexit(DestroyResource);
}

void InitResourceManager()
{
    if (g_pResource) g_pResource->Init();
}

void FreeResourceBitmaps()
{
    if (g_pResource) g_pResource->FreeBitmaps();
}

CResource::CResource() : m_bInitialized(false) {}

CResource::~CResource() {}

void CResource::Init()
{
    m_bInitialized = true;
}

void CResource::FreeBitmaps()
{
    m_bInitialized = false;
}

CBitmapPicture* CResource::Get(const char* name)
{
    MsgBox(0, "Unable to find resource: %s", name ? name : "");
    return nullptr;
}

void CResource::SetCellSize(int size)
{
    SetLayoutCellSize(size);
}

int CResource::GetCellSize()
{
    return LayoutCellSize();
}

void CResource::SetLayoutDefaults()
{
    ::SetLayoutDefaults();
}
