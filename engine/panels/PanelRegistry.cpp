// The editor-panel factories. Each panel class adds its CComponentProxy here when it lands;
// the static initialiser sorts the registry by name afterwards, so the order of the rows
// below does not matter.
#include "ComponentRegistry.h"

void RegisterPanels(CComponentRegistry&) {}
