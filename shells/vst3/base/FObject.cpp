/*
 * Answers interface queries with FUnknown alone, and deletes the object in the release that brings
 * its count to zero.
 */
#include "FObject.h"

namespace Steinberg {

tresult FObject::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    if (iid && QueryAs<FUnknown>(this, iid, obj)) return kResultOk;
    *obj = nullptr;
    return kNoInterface;
}

uint32 FObject::release()
{
    uint32 n = m_refs.remove();
    if (n == 0) delete this;
    return n;
}

}   // namespace Steinberg
