/*
 * Loads the engine library once, creates engines through its exports and plays the host for them,
 * writing the services they call into a list of text lines that tests compare. Fixture patches are
 * built with the patch classes linked into the test program and written as numbered files of a
 * bank folder. A rig is started first, then given its bank; after that, states can be saved and
 * restored and blocks rendered.
 */
#include "EngineRig.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <sys/stat.h>

#include "Instrument.h"
#include "Output.h"
#include "PatchBoxes.h"
#include "Storage.h"

namespace {

// The static initialiser runs once, even with several threads calling, and the handle is never
// closed, so function pointers taken from it stay valid until exit. RTLD_NOW makes a missing
// symbol fail here instead of at some later call.
void* Handle()
{
    static void* handle = [] {
        void* h = dlopen(MERVANE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            std::fprintf(stderr, "cannot load %s: %s\n", MERVANE_LIBRARY, dlerror());
            std::abort();
        }
        return h;
    }();
    return handle;
}

// The separate declaration carries the attribute that lets the compiler check arguments against
// the format string; GCC does not accept it in this place on a definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    // Longer texts are cut to 255 characters.
    char text[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    return text;
}

}   // namespace

void* EngineLibrary::Symbol(const char* name)
{
    return dlsym(Handle(), name);
}
CreateSynthProc EngineLibrary::Create()
{
    return reinterpret_cast<CreateSynthProc>(Symbol("CreateSynth"));
}
DestroySynthProc EngineLibrary::Destroy()
{
    return reinterpret_cast<DestroySynthProc>(Symbol("DestroySynth"));
}

void RecordingServer::ForceProgramChange(int32_t program, int32_t bank)
{
    calls.push_back(Format("ForceProgramChange(%d, %d)", program, bank));
}
void RecordingServer::BeginEdit(int32_t index)
{
    calls.push_back(Format("BeginEdit(%d)", index));
}
void RecordingServer::EndEdit(int32_t index)
{
    calls.push_back(Format("EndEdit(%d)", index));
}
void RecordingServer::PerformEdit(int32_t index, float normalised)
{
    // %g drops trailing zeros, so 0.5f is recorded as "PerformEdit(3, 0.5)" for index 3.
    calls.push_back(Format("PerformEdit(%d, %g)", index, normalised));
}
bool RecordingServer::ResizeVSTWindow(int32_t width, int32_t height)
{
    calls.push_back(Format("ResizeVSTWindow(%d, %d)", width, height));
    return true;
}

std::string PatchImage(int type, const std::string& name)
{
    CInstrumentBox* box = new CInstrumentBox;
    CInstrument* patch = box->GetInstrument();
    // kPannedPatch is a value of these tests only, so the engine is asked for type 0 and the
    // automation link is added afterwards.
    patch->CreateDefaultPatch(type == kPannedPatch ? 0 : type);
    if (type == kPannedPatch) {
        COutput* out = static_cast<COutput*>(patch->GetOutputMachine());
        patch->m_Controls[3].AddControlLink(3, out->m_pPan);
    }
    box->SetPatchName(name.c_str());
    CStorage storage;
    storage.WriteObject(box);
    delete box;
    // The length is passed explicitly because the image is binary and may contain zero bytes.
    return std::string(reinterpret_cast<const char*>(storage.m_pBuffer), size_t(storage.m_nPos));
}

void WriteBank(const testsupport::TempDir& data, const std::vector<std::string>& index,
               const std::vector<PatchSpec>& files, const std::string& bank)
{
    // mkdir makes one level at a time, so the parent comes first. A folder that already exists is
    // left as it is, which lets a second bank be added to the same data folder.
    mkdir(data.file("Patches").c_str(), 0755);
    mkdir(data.file("Patches/" + bank).c_str(), 0755);
    std::string text;
    for (const std::string& line : index) text += line + "\r\n";
    data.write("Patches/" + bank + "/index.txt", text);
    // Programs are numbered by their position among the listed names (separators not counted).
    for (const PatchSpec& f : files) {
        // With the index "Lead", "-", "Pad", the patch "Pad" gets number 1 and the file
        // 001_Pad.vmo. A name missing from the index gets the count of all listed names.
        int number = 0;
        for (const std::string& line : index) {
            if (line == f.name) break;
            if (line != "-") ++number;
        }
        data.write(Format("Patches/%s/%03d_%s.vmo", bank.c_str(), number, f.name.c_str()), PatchImage(f.type, f.name));
    }
}

bool EngineRig::Start()
{
    // The engine is handed the address of server, so the rig must stay in place while it runs; the
    // destructor stops the engine before the members go.
    engine = EngineLibrary::Create()(&server, data.path().c_str());
    server.synth = engine;
    return engine != nullptr;
}

void EngineRig::Stop()
{
    if (engine) EngineLibrary::Destroy()(engine);
    // Clearing the pointer makes a second Stop harmless, such as the destructor's after an
    // explicit one.
    engine = nullptr;
    server.synth = nullptr;
}

void EngineRig::SelectDemoBank()
{
    engine->SetHostName("engine tests");
    engine->SetBankName(0, "Demo");
    engine->LoadPatchDir(0, "Demo");
}

std::string EngineRig::SaveState()
{
    CStorage* storage = engine->NewStorage();
    std::string image;
    if (engine->GetChunk(engine->GetBank(), engine->GetProgram(), storage))
        image.assign(reinterpret_cast<const char*>(storage->m_pBuffer), size_t(storage->m_nPos));
    engine->DeleteStorage(storage);
    return image;
}

void EngineRig::RestoreState(const std::string& image, int program)
{
    CStorage* storage = engine->NewStorage();
    engine->FillStorage(storage, image.data(), int(image.size()));
    CStorage* back = engine->SetChunk(engine->GetBank(), program, storage);
    // SetChunk returns the storage only when the caller has to free it. On null the engine has
    // taken it over, and deleting it here would free it twice.
    if (back) engine->DeleteStorage(back);
}

bool EngineRig::RenderBlock(float* left, float* right, int frames)
{
    engine->SetProcessing(true);
    engine->LockGUI(true);
    bool rendered = false;
    if (!engine->IsBusy()) {
        engine->SetSampleRate(44100);
        // At 44100 Hz and tempo 120 a beat lasts 22050 samples, and this step is a quarter of
        // that.
        engine->SetStepLength(5512.5f);
        engine->SetSongPosition(0.0, 0.0);
        engine->SetBlockLength(frames);
        engine->SetTempo(120);
        engine->SelectProgram(1);
        float* out[2] = {left, right};
        engine->Process(out, frames, 2);
        rendered = true;
    }
    // Both calls are undone on the busy path too, in reverse order; there the output buffers are
    // left untouched.
    engine->LockGUI(false);
    engine->SetProcessing(false);
    return rendered;
}
