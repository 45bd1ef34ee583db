#pragma once
// The plug-in factory (IPluginFactory with its second and third versions) and the module
// entry points a plug-in's shared object exports.
#include "FObject.h"
#include <vector>

namespace Steinberg {

// Creates a new object of a class and answers its FUnknown with one reference (null on failure).
typedef FUnknown* (*CreateInstanceFunc)(void* context);

class PluginFactory : public IPluginFactory3 {
public:
    explicit PluginFactory(const PFactoryInfo& info);
    virtual ~PluginFactory();
    PluginFactory(const PluginFactory&) = delete;
    PluginFactory& operator=(const PluginFactory&) = delete;

    tresult queryInterface(const TUID iid, void** obj) override;
    uint32 addRef() override { return m_refs.add(); }
    uint32 release() override;

    tresult getFactoryInfo(PFactoryInfo* info) override;
    int32 countClasses() override { return (int32)m_classes.size(); }
    tresult getClassInfo(int32 index, PClassInfo* info) override;
    tresult createInstance(const uint8* cid, const uint8* iid, void** obj) override;
    tresult getClassInfo2(int32 index, PClassInfo2* info) override;
    tresult getClassInfoUnicode(int32 index, PClassInfoW* info) override;
    tresult setHostContext(FUnknown* context) override;

    // Registers a class; false when its id is registered already.
    bool registerClass(const PClassInfo2& info, CreateInstanceFunc create, void* context = nullptr);
    bool isClassRegistered(const TUID cid) const;
    FUnknown* getHostContext() const { return m_hostContext; }

private:
    struct ClassEntry {
        PClassInfo2 info;
        CreateInstanceFunc create;
        void* context;
    };
    RefCounter m_refs;
    PFactoryInfo m_info;
    std::vector<ClassEntry> m_classes;
    FUnknown* m_hostContext = nullptr;
};

// Fills a class description; texts are copied and cut to their fields.
PClassInfo2 MakeClassInfo2(const char cid[16], int32 cardinality, const char* category, const char* name,
                           uint32 classFlags, const char* subCategories, const char* vendor, const char* version,
                           const char* sdkVersion);
PFactoryInfo MakeFactoryInfo(const char* vendor, const char* url, const char* email, int32 flags);

// The module's one factory. GetPluginFactory answers it with a new reference; it is made on
// the first call by the given function (which registers the classes) and lives until its
// last reference is released.
IPluginFactory* ObtainPluginFactory(PluginFactory* (*make)());
// The host context the host gave the module's factory (setHostContext), with a reference of
// its own for the caller; null without one.
FUnknown* ModuleHostContext();

// Module entry bookkeeping: ModuleEntry and bundleEntry may be called more than once; the
// plug-in's init runs on the first entry and its exit after the matching last exit.
bool ModuleEnter(bool (*init)());
bool ModuleLeave(bool (*deinit)());

}   // namespace Steinberg

#define VST3_EXPORT extern "C" __attribute__((visibility("default")))

// Defines the exported entry points of a plug-in module. makeFactory: PluginFactory* ();
// init and deinit: bool (), run on the first entry and the last exit.
#define VST3_MODULE_ENTRY_POINTS(makeFactory, init, deinit)                                                            \
    VST3_EXPORT Steinberg::IPluginFactory* GetPluginFactory()                                                          \
    {                                                                                                                  \
        return Steinberg::ObtainPluginFactory(makeFactory);                                                            \
    }                                                                                                                  \
    VST3_EXPORT bool ModuleEntry(void*)                                                                                \
    {                                                                                                                  \
        return Steinberg::ModuleEnter(init);                                                                           \
    }                                                                                                                  \
    VST3_EXPORT bool ModuleExit()                                                                                      \
    {                                                                                                                  \
        return Steinberg::ModuleLeave(deinit);                                                                         \
    }                                                                                                                  \
    VST3_EXPORT bool bundleEntry(void*)                                                                                \
    {                                                                                                                  \
        return Steinberg::ModuleEnter(init);                                                                           \
    }                                                                                                                  \
    VST3_EXPORT bool bundleExit()                                                                                      \
    {                                                                                                                  \
        return Steinberg::ModuleLeave(deinit);                                                                         \
    }
