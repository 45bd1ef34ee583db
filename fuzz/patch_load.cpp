// Patch files from untrusted bytes: the patch image box, the patch with its boxes, modules and
// automation slots, sub-patches with their inner patches. A patch that loads is rendered for a
// block, saved, and must load again from what it saved.
#include <cstdint>
#include <cstdlib>

#include "InstrumentBank.h"
#include "Instrument.h"
#include "MsgBox.h"
#include "PatchBoxes.h"
#include "Storage.h"
// The patch tool's dumper reads the same bytes.
#include "../tools/patchtool/PatchDump.cpp"

static int Quiet(const char*, const char*, const char**, int)
{
    return 1000;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool once = [] {
        MsgBoxSetCallback(&Quiet);
        return true;
    }();
    (void)once;
    if (size > (1u << 20)) return 0;
    DumpPatchImage(data, size, nullptr);
    CStorage in;
    in.SetBuffer(data, (unsigned)size);
    CInstrumentBox* box = CInstrumentBank::ReadPatchImage(&in, "fuzz");
    if (!box) return 0;
    CInstrument* patch = box->GetInstrument();
    for (int block = 0; block < 2; block++) patch->GetData(64);
    CStorage out;
    out.WriteObject(box);
    out.Rewind();
    CInstrumentBox* again = CInstrumentBank::ReadPatchImage(&out, "fuzz again");
    if (!again) std::abort();   // what the engine saved must load
    delete again;
    delete box;
    return 0;
}
