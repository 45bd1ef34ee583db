/*
 * Describes a plug-in module's classes to the host, creates instances of them by class id, and
 * counts module entries and exits. One mutex guards the global factory pointer, the entry count,
 * the exchange of the host context and the factory's reference drops. ObtainPluginFactory makes
 * the factory on demand and afterwards adds references to it; the last release clears the global
 * pointer, so a later call makes a new one. The class list is read without that mutex, so classes
 * must be registered before the factory is shared.
 */
#include "PluginFactory.h"
#include "Vst3Strings.h"

#include <mutex>

namespace Steinberg {

PluginFactory::PluginFactory(const PFactoryInfo& info) : m_info(info) {}

PluginFactory::~PluginFactory()
{
    // Gives back the reference that setHostContext took.
    if (m_hostContext) m_hostContext->release();
}

namespace {
// Not recursive: the make, init and deinit functions run while it is held, so they must not call
// anything here that locks it again.
std::mutex gModuleLock;
PluginFactory* gFactory = nullptr;   // the module's factory; holds no reference of its own
int gEntryCount = 0;
}   // namespace

uint32 PluginFactory::release()
{
    uint32 n;
    {
        // Under the module lock, so that GetPluginFactory never hands out a factory that is
        // being destroyed.
        std::lock_guard<std::mutex> g(gModuleLock);
        n = m_refs.remove();
        // A factory that is not the module's own leaves the global pointer alone.
        if (n == 0 && gFactory == this) gFactory = nullptr;
    }
    // Deleted after the lock is dropped, because the destructor releases the host context, and
    // host code run there could call back into a function that takes the lock.
    if (n == 0) delete this;
    return n;
}

tresult PluginFactory::queryInterface(const TUID iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    if (iid &&
        (QueryAs<IPluginFactory3>(this, iid, obj) || QueryAs<IPluginFactory2>(this, iid, obj) ||
         QueryAs<IPluginFactory>(this, iid, obj) || QueryAs<FUnknown>(this, iid, obj)))
        return kResultOk;
    *obj = nullptr;
    return kNoInterface;
}

tresult PluginFactory::getFactoryInfo(PFactoryInfo* info)
{
    if (!info) return kInvalidArgument;
    *info = m_info;
    return kResultOk;
}

tresult PluginFactory::getClassInfo(int32 index, PClassInfo* info)
{
    if (!info) return kInvalidArgument;
    if (index < 0 || index >= (int32)m_classes.size()) return kInvalidArgument;
    const PClassInfo2& c = m_classes[(size_t)index].info;
    std::memcpy(info->cid, c.cid, sizeof(TUID));
    info->cardinality = c.cardinality;
    std::memcpy(info->category, c.category, sizeof info->category);
    std::memcpy(info->name, c.name, sizeof info->name);
    return kResultOk;
}

tresult PluginFactory::getClassInfo2(int32 index, PClassInfo2* info)
{
    if (!info) return kInvalidArgument;
    if (index < 0 || index >= (int32)m_classes.size()) return kInvalidArgument;
    *info = m_classes[(size_t)index].info;
    return kResultOk;
}

tresult PluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info)
{
    if (!info) return kInvalidArgument;
    if (index < 0 || index >= (int32)m_classes.size()) return kInvalidArgument;
    const PClassInfo2& c = m_classes[(size_t)index].info;
    // Clears the record so that no bytes behind the converted texts are left unset.
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->cid, c.cid, sizeof(TUID));
    info->cardinality = c.cardinality;
    std::memcpy(info->category, c.category, sizeof info->category);
    info->classFlags = c.classFlags;
    std::memcpy(info->subCategories, c.subCategories, sizeof info->subCategories);
    // The 8-bit fields are terminated within their size (MakeClassInfo2 and registerClass see to it).
    Utf8ToUtf16(c.name, info->name, 64);
    Utf8ToUtf16(c.vendor, info->vendor, 64);
    Utf8ToUtf16(c.version, info->version, 64);
    Utf8ToUtf16(c.sdkVersion, info->sdkVersion, 64);
    return kResultOk;
}

tresult PluginFactory::createInstance(const uint8* cid, const uint8* iid, void** obj)
{
    if (!obj) return kInvalidArgument;
    *obj = nullptr;
    if (!cid || !iid) return kInvalidArgument;
    for (const ClassEntry& c : m_classes) {
        if (!IidEqual(cid, c.info.cid)) continue;
        FUnknown* instance = c.create(c.context);
        // A create function that answers null is reported to the host as lack of memory.
        if (!instance) return kOutOfMemory;
        // The query must come before the release. For an object counted from 1, success goes to 2
        // and back to 1, held by the caller, while a failed query leaves 1 and the release
        // destroys the object.
        tresult r = instance->queryInterface(iid, obj);
        instance->release();   // the creation reference; the answer holds its own
        if (r != kResultOk) {
            *obj = nullptr;
            return kNoInterface;
        }
        return kResultOk;
    }
    // An unknown class id gives this result, while a known class lacking the interface gives
    // kNoInterface.
    return kInvalidArgument;
}

tresult PluginFactory::setHostContext(FUnknown* context)
{
    // The new reference is taken before the old one is dropped, so setting the same context again
    // cannot destroy it in between.
    if (context) context->addRef();
    FUnknown* old;
    {
        std::lock_guard<std::mutex> g(gModuleLock);
        old = m_hostContext;
        m_hostContext = context;
    }
    // Released outside the lock, since this runs host code.
    if (old) old->release();
    return kResultOk;
}

FUnknown* ModuleHostContext()
{
    std::lock_guard<std::mutex> g(gModuleLock);
    FUnknown* context = gFactory ? gFactory->getHostContext() : nullptr;
    // Taken while still locked; otherwise setHostContext could release the context between reading
    // the pointer and adding the reference.
    if (context) context->addRef();
    return context;
}

namespace {
void TerminateField(char* field, size_t size)
{
    // A text that fills its whole field loses its last character to the terminator.
    field[size - 1] = 0;
}
}   // namespace

bool PluginFactory::registerClass(const PClassInfo2& info, CreateInstanceFunc create, void* context)
{
    // Refusing a null function here lets createInstance call the stored one unchecked.
    if (!create || isClassRegistered(info.cid)) return false;
    // The texts are terminated in this copy, and the caller's record stays as it was.
    ClassEntry e{info, create, context};
    TerminateField(e.info.category, sizeof e.info.category);
    TerminateField(e.info.name, sizeof e.info.name);
    TerminateField(e.info.subCategories, sizeof e.info.subCategories);
    TerminateField(e.info.vendor, sizeof e.info.vendor);
    TerminateField(e.info.version, sizeof e.info.version);
    TerminateField(e.info.sdkVersion, sizeof e.info.sdkVersion);
    m_classes.push_back(e);
    return true;
}

bool PluginFactory::isClassRegistered(const TUID cid) const
{
    for (const ClassEntry& c : m_classes)
        if (IidEqual(cid, c.info.cid)) return true;
    return false;
}

PClassInfo2 MakeClassInfo2(const char cid[16], int32 cardinality, const char* category, const char* name,
                           uint32 classFlags, const char* subCategories, const char* vendor, const char* version,
                           const char* sdkVersion)
{
    PClassInfo2 info;
    // Zeroes the unused bytes too, since whole records are copied out to the host.
    std::memset(&info, 0, sizeof info);
    std::memcpy(info.cid, cid, sizeof(TUID));
    info.cardinality = cardinality;
    CopyAsciiField(info.category, sizeof info.category, category);
    CopyAsciiField(info.name, sizeof info.name, name);
    info.classFlags = classFlags;
    CopyAsciiField(info.subCategories, sizeof info.subCategories, subCategories);
    CopyAsciiField(info.vendor, sizeof info.vendor, vendor);
    CopyAsciiField(info.version, sizeof info.version, version);
    CopyAsciiField(info.sdkVersion, sizeof info.sdkVersion, sdkVersion);
    return info;
}

PFactoryInfo MakeFactoryInfo(const char* vendor, const char* url, const char* email, int32 flags)
{
    PFactoryInfo info;
    std::memset(&info, 0, sizeof info);
    CopyAsciiField(info.vendor, sizeof info.vendor, vendor);
    CopyAsciiField(info.url, sizeof info.url, url);
    CopyAsciiField(info.email, sizeof info.email, email);
    info.flags = flags;
    return info;
}

IPluginFactory* ObtainPluginFactory(PluginFactory* (*make)())
{
    std::lock_guard<std::mutex> g(gModuleLock);
    if (gFactory) {
        gFactory->addRef();
        return gFactory;
    }
    if (!make) return nullptr;
    // The creation reference passes to the caller, so none is added here. If make answers null,
    // the pointer stays null and the next call tries again.
    gFactory = make();
    return gFactory;
}

bool ModuleEnter(bool (*init)())
{
    std::lock_guard<std::mutex> g(gModuleLock);
    // The count rises before init runs, and a failed init sets it back to 0 so that the next entry
    // tries again. A second entry only raises it to 2.
    if (gEntryCount++ == 0 && init && !init()) {
        gEntryCount = 0;
        return false;
    }
    return true;
}

bool ModuleLeave(bool (*deinit)())
{
    std::lock_guard<std::mutex> g(gModuleLock);
    // An exit without a matching entry is refused and leaves the count at 0.
    if (gEntryCount <= 0) return false;
    // From a count of 2 the first exit just answers true; the second reaches 0 and answers with
    // the result of deinit.
    if (--gEntryCount == 0 && deinit) return deinit();
    return true;
}

}   // namespace Steinberg
