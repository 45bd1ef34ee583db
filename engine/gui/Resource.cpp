#include "gui/Resource.h"

#include "MsgBox.h"

namespace {
int s_iCellSize = kDefaultCellSize;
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
    MsgBox(0, "Unable to find resource: %s", KShownName(name).c_str());
    return nullptr;
}

void CResource::SetCellSize(int size)
{
    if (size >= 1) s_iCellSize = size;
}

int CResource::GetCellSize()
{
    return s_iCellSize;
}

void CResource::SetLayoutDefaults()
{
    s_iCellSize = kDefaultCellSize;
}
