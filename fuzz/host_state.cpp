// Hands arbitrary bytes to the engine as host state, the way the shells restore a saved
// session: NewStorage, FillStorage, SetChunk. A state the engine takes must render, and the
// image it then saves must be taken again and keep its structure (its length: box positions
// far off the canvas may still move by rounding); a state it refuses must leave the program
// that was playing untouched.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "InputFile.h"
#include "Instrument.h"
#include "KSynth.h"
#include "MsgBox.h"
#include "Storage.h"

namespace {

void Check(bool ok)
{
    if (!ok) __builtin_trap();
}

int Quiet(const char*, const char*, const char**, int)
{
    return 1000;
}

KSynth_Interface* Engine()
{
    static KSynth_Interface* engine = [] {
        MsgBoxSetCallback(Quiet);
        static std::string data = fuzzfiles::NewTempFolder("/tmp/fuzz_host_state_XXXXXX");
        if (data.empty()) data = "/tmp";
        return KSynthCreate(nullptr, data.c_str());
    }();
    return engine;
}

std::string Save(KSynth_Interface* e)
{
    CStorage* s = e->NewStorage();
    std::string image;
    if (e->GetChunk(0, 0, s)) image.assign(reinterpret_cast<const char*>(s->m_pBuffer), size_t(s->m_nPos));
    e->DeleteStorage(s);
    return image;
}

void Restore(KSynth_Interface* e, const void* data, size_t size)
{
    CStorage* s = e->NewStorage();
    e->FillStorage(s, data, int(size));
    CStorage* back = e->SetChunk(0, 0, s);
    Check(back == nullptr);   // always taken over
}

void Render(KSynth_Interface* e)
{
    float l[256], r[256];
    float* out[2] = {l, r};
    e->SelectProgram(1);
    e->QueueMidiEvent(60, 100, 1, 0x90);
    e->QueueMidiEvent(7, 90, 30, 0xB0);
    e->QueueMidiEvent(0, 64, 60, 0xE0);
    e->QueueMidiEvent(60, 0, 200, 0x80);
    e->Process(out, 256, 2);
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KSynth_Interface* e = Engine();
    if (!e || size > (1u << 20)) return 0;
    const CInstrument* before = e->GetInstrument();
    const std::string previous = Save(e);
    Restore(e, data, size);
    if (e->GetInstrument() == before) {
        // Refused: the program that was playing stays as it was.
        Check(Save(e) == previous);
    } else {
        Check(e->GetInstrument() != nullptr);
        Render(e);
        const std::string once = Save(e);
        Check(!once.empty());
        const CInstrument* taken = e->GetInstrument();
        Restore(e, once.data(), once.size());
        Check(e->GetInstrument() != taken);
        Check(Save(e).size() == once.size());
    }
    Render(e);
    return 0;
}
