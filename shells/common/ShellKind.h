#pragma once
// The two plug-in formats that share this code. Where they behave differently, the shared
// classes take the kind as a parameter.
enum KShellKind {
    kShellVst3 = 0,   // Tessivo
    kShellAudioUnit = 1,   // Aurelith
};
