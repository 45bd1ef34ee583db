#pragma once
// What a filter box carries over when its module is switched between two modules of one
// family (the resonant filters): the settings of the parameters both share, the mode by its
// name and the automation links. Which modules form the family and what their modes are called
// is the modules' own knowledge: the modules layer installs the hooks (with RegisterModules).
// Main thread only.
class CBox;
class CInstrument;
class CMachine;

struct KModuleCarryHooks {
    // Whether the module carries its settings over to another such module.
    bool (*carries)(const CMachine* module);
    // The name of the module's mode entry ("Lowpass" ...), or null for none.
    const char* (*modeName)(CMachine* module, int entry);
    int modeEntries;   // mode entries a module of the family has at most
};

// Installs the hooks (null: none, and nothing is carried over).
void SetModuleCarryHooks(const KModuleCarryHooks* hooks);
// Whether the module is one of the family (false without hooks).
bool CarriesModuleSettings(const CMachine* module);
// The box switched from oldModule to newModule, both of the family: the new module takes the
// old one's values, second values, edited sides, ranges, options and modulation for each
// parameter of the same name and place, "Mode" by its name, and the automation links (in
// patch) of the box's family modules for those parameters. The caller holds the edit scope.
void CarryModuleSettings(CInstrument* patch, CBox* box, CMachine* oldModule, CMachine* newModule);
