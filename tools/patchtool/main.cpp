// patchtool: builds patch files from text descriptions through the engine's own operations,
// builds whole bank folders with their "index.txt", and dumps the chunk tree of patch files.
//
//   patchtool build <description.txt> <patch.vmo> [--set BOX PARAM=V]... [--power BOX PARAM=I]...
//   patchtool bank <description folder> <bank folder>
//   patchtool dump <patch.vmo>
//   patchtool tone <file.wav>        writes the project's generated sample "Velmora Saw A2.wav"
//   patchtool waveforms <folder>     writes the shipped single-cycle waveforms into the folder
//
// --samples <folder> before the command names the folder where "sample" lines find their files
// first (else beside the description).
//
// A bank's descriptions are named "NNN_<anything>.txt": NNN is the program number, the
// description's "name" the program name; the patch is written as "NNN_<name>.vmo".
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "AtomicFile.h"
#include "InstrumentBank.h"
#include "KFile.h"
#include "PatchBoxes.h"
#include "PatchDump.h"
#include "PatchText.h"
#include "SampleTone.h"
#include "Waveforms.h"
#include "Storage.h"

namespace {

int Usage()
{
    std::fprintf(
        stderr,
        "usage: patchtool build <description.txt> <patch.vmo> [--set BOX PARAM=V]... [--power BOX PARAM=I]...\n"
        "       patchtool bank <description folder> <bank folder>\n"
        "       patchtool dump <patch.vmo>\n"
        "       patchtool tone <file.wav>\n"
        "       patchtool waveforms <folder>\n"
        "options before the command: --samples <folder>\n");
    return 2;
}

// A --set or --power of "build": verb, box, "PARAM=VALUE".
struct Setting {
    std::string verb, box, assignment;
};

// Builds one description into an image, then applies the settings in their order; the image
// must load back as a sound patch.
bool BuildImage(const std::string& description, CStorage* s, std::string* programName,
                const std::vector<Setting>& settings = {})
{
    CInstrumentBox box;
    std::string error;
    if (!BuildPatchFromText(description, &box, &error)) {
        std::fprintf(stderr, "patchtool: %s\n", error.c_str());
        return false;
    }
    for (const Setting& setting : settings) {
        if (!ApplyPatchSetting(&box, setting.verb, setting.box, setting.assignment, &error)) {
            std::fprintf(stderr, "patchtool: %s\n", error.c_str());
            return false;
        }
    }
    s->WriteObject(&box);
    s->Rewind();
    CInstrumentBox* check = CInstrumentBank::ReadPatchImage(s, description.c_str());
    if (!check) {
        std::fprintf(stderr, "patchtool: %s: the built patch does not load back\n", description.c_str());
        return false;
    }
    delete check;
    if (programName) *programName = box.GetPatchName();
    return true;
}

// Writes the image (temporary file, then rename).
bool WriteImage(CStorage* s, const std::string& output)
{
    if (!s->WriteFile(output.c_str())) {
        std::fprintf(stderr, "patchtool: %s: cannot be written\n", output.c_str());
        return false;
    }
    return true;
}

// The one patch of "build" goes where its user says: a new or regular file is replaced
// atomically, a device or FIFO is written into, anything else is refused.
int Build(const char* description, const char* output, const std::vector<Setting>& settings)
{
    CStorage s;
    if (!BuildImage(description, &s, nullptr, settings)) return 1;
    KAtomicFile file;
    if (!file.Open(output, KAtomicFile::kAllowStream) || !file.Write(s.m_pBuffer, (size_t)s.m_nPos) || !file.Commit()) {
        std::fprintf(stderr, "patchtool: %s: cannot be written: %s\n", output, file.Problem());
        return 1;
    }
    return 0;
}

int Bank(const std::string& from, const std::string& to)
{
    DIR* dir = opendir(from.c_str());
    if (!dir) {
        std::fprintf(stderr, "patchtool: %s: no such folder\n", from.c_str());
        return 1;
    }
    std::vector<std::string> files;
    while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.size() > 8 && name.compare(name.size() - 4, 4, ".txt") == 0) files.push_back(name);
    }
    closedir(dir);
    std::sort(files.begin(), files.end());
    mkdir(to.c_str(), 0755);

    CInstrumentBank bank;
    bool ok = true;
    for (const std::string& file : files) {
        int number = -1;
        if (!(file[0] >= '0' && file[0] <= '9' && file[1] >= '0' && file[1] <= '9' && file[2] >= '0' &&
              file[2] <= '9' && file[3] == '_') ||
            (number = std::stoi(file.substr(0, 3))) >= kIndexListedMax) {
            std::fprintf(stderr, "patchtool: %s: descriptions are named NNN_<name>.txt with NNN below 128\n",
                         file.c_str());
            ok = false;
            continue;
        }
        std::string name;
        CStorage image;
        if (!BuildImage(from + "/" + file, &image, &name)) {
            ok = false;
            continue;
        }
        if (!IsSafeFileName(name.c_str()) || name.size() >= (size_t)kProgramNameSize || name == "-") {
            std::fprintf(stderr, "patchtool: %s: \"%s\" cannot name a program file\n", file.c_str(), name.c_str());
            ok = false;
            continue;
        }
        if (bank.m_szNames[number][0]) {
            std::fprintf(stderr, "patchtool: %s: program %d is described twice\n", file.c_str(), number);
            ok = false;
            continue;
        }
        std::snprintf(bank.m_szNames[number], kProgramNameSize, "%s", name.c_str());
        char out[64];
        std::snprintf(out, sizeof out, "%03d_%s%s", number, name.c_str(), kPatchExtension);
        if (!WriteImage(&image, to + "/" + out)) ok = false;
    }
    std::snprintf(bank.m_szIndexPath, sizeof bank.m_szIndexPath, "%s/%s", to.c_str(), kIndexFileName);
    if (!bank.WriteIndex()) ok = false;
    return ok ? 0 : 1;
}

int Dump(const char* path)
{
    // Regular files only, opened without waiting on a FIFO and bounded in size.
    KFile in;
    if (!in.Open(path)) {
        std::fprintf(stderr, "patchtool: %s: cannot be read\n", path);
        return 1;
    }
    const std::string data((const char*)in.GetBuffer(), (size_t)in.GetLength());
    bool ok = false;
    std::string text = DumpPatchImage((const unsigned char*)data.data(), data.size(), &ok);
    std::fputs(text.c_str(), stdout);
    if (!ok) std::fprintf(stderr, "patchtool: %s: damaged patch image\n", path);
    return ok ? 0 : 1;
}

}   // namespace

int main(int argc, char** argv)
{
    while (argc >= 3 && std::strcmp(argv[1], "--samples") == 0) {
        SetSampleFolder(argv[2]);
        argv += 2;
        argc -= 2;
    }
    if (argc == 3 && std::strcmp(argv[1], "tone") == 0) {
        std::string error;
        if (WriteSawTone(argv[2], &error)) return 0;
        std::fprintf(stderr, "patchtool: %s\n", error.c_str());
        return 1;
    }
    if (argc == 3 && std::strcmp(argv[1], "waveforms") == 0) {
        std::string error;
        if (WriteWaveforms(argv[2], &error)) return 0;
        std::fprintf(stderr, "patchtool: %s\n", error.c_str());
        return 1;
    }
    if (argc >= 4 && std::strcmp(argv[1], "build") == 0) {
        // The two file names, and any number of settings anywhere after "build".
        std::vector<const char*> files;
        std::vector<Setting> settings;
        for (int i = 2; i < argc; ++i) {
            const bool set = std::strcmp(argv[i], "--set") == 0, power = std::strcmp(argv[i], "--power") == 0;
            if (!set && !power) {
                files.push_back(argv[i]);
                continue;
            }
            if (i + 2 >= argc) {
                std::fprintf(stderr, "patchtool: %s wants BOX PARAM=VALUE\n", argv[i]);
                return 2;
            }
            settings.push_back({set ? "set" : "power", argv[i + 1], argv[i + 2]});
            i += 2;
        }
        if (files.size() != 2) return Usage();
        return Build(files[0], files[1], settings);
    }
    if (argc == 4 && std::strcmp(argv[1], "bank") == 0) return Bank(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "dump") == 0) return Dump(argv[2]);
    return Usage();
}
