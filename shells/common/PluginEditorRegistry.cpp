/*
 * Keeps a fixed table of live editor pointers behind one mutex, so that a raw pointer can be
 * checked by comparison alone, without being dereferenced.
 */
#include "PluginEditorRegistry.h"

#include <mutex>

namespace {

std::mutex g_lock;
IPluginEditor* g_editors[kMaxLiveEditors] = {};

}   // namespace

bool RegisterPluginEditor(IPluginEditor* editor)
{
    if (!editor) return false;
    std::lock_guard<std::mutex> hold(g_lock);
    IPluginEditor** free = nullptr;
    for (IPluginEditor*& e : g_editors) {
        // The scan continues past a free slot, so an editor listed further on is not entered
        // twice.
        if (e == editor) return true;
        if (!e && !free) free = &e;
    }
    if (!free) return false;
    *free = editor;
    return true;
}

void UnregisterPluginEditor(IPluginEditor* editor)
{
    std::lock_guard<std::mutex> hold(g_lock);
    for (IPluginEditor*& e : g_editors)
        if (e == editor) e = nullptr;
}

bool IsLivePluginEditor(const void* pointer)
{
    if (!pointer) return false;
    std::lock_guard<std::mutex> hold(g_lock);
    for (IPluginEditor* e : g_editors)
        if (static_cast<const void*>(e) == pointer) return true;
    return false;
}
