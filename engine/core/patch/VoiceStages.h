#pragma once
// Rendering the voices of a chain side by side.
//
// A voice allocator ("NotePitch") pulls its chain once per voice: all of voice 1, then all of
// voice 2, and so on. A module type that can render several of its voice clones together
// installs m_pfnRenderVoices; when the module the allocator pulls has one, the allocator runs the
// passes of all its voices first and then hands it the clones of voices 1 and up at once. Such a
// renderer runs each clone's block in two parts: the part up to the pull of its input for every
// clone, then the input's clones together (the same way, when the input's type offers it), then
// the rest for every clone. Within one voice every module still renders when, and from what, it
// would otherwise; only clones of different voices take turns differently, which is safe because
// a clone's block depends on its own voice's modules and on masters that rendered voice 0 first.
class CMachine;

// Renders together the input clones that the given clones (of one master, each stopped just
// before pulling its input) are about to pull: the clones that pull a single input of their own
// voice, taken whole, from a module type that offers m_pfnRenderVoices and has not rendered yet
// in this block. Any other clone pulls its input as usual when it goes on.
void RenderInputVoices(CMachine* const* voices, int count, int n);
