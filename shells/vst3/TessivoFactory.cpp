// Tessivo's module: the factory with its one class, the module entry points and GetResDir.
#include "PluginFactory.h"
#include "ShellPaths.h"
#include "TessivoPlugin.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

// The class id: these 16 ASCII bytes, in this order.
const char kTessivoClassId[16] = {'V', 'E', 'L', 'M', 'O', 'R', 'A', ' ', 'T', 'E', 'S', 'S', 'I', '2', 'V', 'O'};

PluginFactory* MakeFactory()
{
    PluginFactory* factory = new PluginFactory(
        MakeFactoryInfo("Velmora", "https://www.velmora.com", "mailto:info@velmora.com", PFactoryInfo::kUnicode));
    static const PClassInfo2 kClass = MakeClassInfo2(kTessivoClassId, kManyInstances, "Audio Module Class",
                                                     "Velmora Tessivo", 0, "Fx", "", "2.0.2", "VST 3.7.11");
    factory->registerClass(kClass, VMOVst3::createInstance);
    return factory;
}

bool InitModule()
{
    return true;
}
bool DeinitModule()
{
    return true;
}

}   // namespace

VST3_MODULE_ENTRY_POINTS(MakeFactory, InitModule, DeinitModule)

// Writes the resource folder, ending in '/', into out, which must hold kShellPathSize (1024)
// bytes: no more are ever written. An empty text when no resource folder is known.
VST3_EXPORT void GetResDir(char* out)
{
    if (out) ShellResourceFolder(out, kShellPathSize);
}
