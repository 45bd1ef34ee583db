#pragma once
// Where the plug-ins find their data. The resource folder is the platform's application-data
// folder followed by "Velmora/": $XDG_DATA_HOME when it is set and absolute, else
// $HOME/.local/share (the home folder from the password database when HOME is unusable).
// The data folder is the resource folder followed by "Aurelith" (no trailing slash); the
// engine library lies at "<data folder>/Mervane.framework/Mervane". Every path is absolute:
// the library is never looked up through a search path.
#include <cstddef>

// Each writes a terminated text into out and answers true; false (and an empty text) when
// no absolute home folder is known or the path does not fit into size bytes.
bool ShellResourceFolder(char* out, size_t size);   // ends with '/'
bool ShellDataFolder(char* out, size_t size);
bool ShellEngineLibraryPath(char* out, size_t size);

enum { kShellPathSize = 1024 };
