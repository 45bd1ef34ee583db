#pragma once
// TModule: the frame every module class shares, given once.
//
//     class CLfo : public TModule<CLfo> { ... };                      // a module over CMachine
//     class CCombFilter : public TModule<CCombFilter, CDelayLoopFilter> { ... };   // over a family base
//
// A module made this way clones itself for a voice as a fresh instance of its own class, set up
// by InitVoice (NewVoice, Machine.h); a module whose clones are built another way overrides
// CreateVoice itself. Its output goes with the CMachine destructor, so a module declares a
// destructor only for what it owns besides. The template adds no data and no other virtual
// operation: the layout and the rest of the virtual table stay those of Base.
#include "Machine.h"

template <class T, class Base = CMachine>
class TModule : public Base {
public:
    using Base::Base;

    CMachine* CreateVoice(CMachine* master, int voiceIndex) override { return NewVoice<T>(master, voiceIndex); }

protected:
    // The end of a constructor, once the parameters and the module's own fields are made: the
    // type name and the editor panel's name, the flag bits the module adds, PostCreate, then
    // the module's Reset.
    void FinishModule(const char* type, const char* caption, unsigned flags)
    {
        this->m_pszType = type;
        this->m_pszCaption = caption;
        this->m_iFlags |= flags;
        this->PostCreate();
        this->Reset();
    }
};
