// The editor-panel factories. Each panel class adds its CComponentProxy here when it lands;
// the static initialiser sorts the registry by name afterwards, so the order of the rows
// below does not matter.
#include "ComponentRegistry.h"
#include "panels/subpatch/SubPatchPanel.h"

void RegisterPanels(CComponentRegistry& registry)
{
    // Both sub-patch module types carry the editor name "SubPatch".
    static CComponentProxy<CPatchComponent> subPatch("SubPatch");
    registry.Register(&subPatch);
}
