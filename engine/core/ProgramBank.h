#pragma once
// The program bank as the engine object and the patch window see it. InstrumentBank.h calls
// its 40-byte program-name size kBankNameSize, the name KSynth_Interface.h gives the 64-byte
// bank-name size; this header includes the bank with its constant renamed so that both can
// meet in one file. Include it before anything that includes InstrumentBank.h.
#define kBankNameSize kBankProgramNameSize
#include "InstrumentBank.h"
#undef kBankNameSize
