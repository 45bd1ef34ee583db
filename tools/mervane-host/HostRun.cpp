/*
 * Renders test material through the synth engine inside a CHostShell and measures what comes out.
 * RunHost drives it: it reads the audio files with ReadAudio, settles rate, length and window,
 * starts the engine, picks a bank and a patch or program, then feeds host-sized calls through the
 * block loop. After that it unloads the engine, drops the latency if asked, and analyses and
 * writes the output. The HostResult carries state from step to step, so a failed run still holds
 * what was learned before it stopped.
 */
#include "HostRun.h"

#include <chrono>
#include <thread>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KWavFile.h"
#include "ShellPaths.h"

namespace {

// Builds the value byte by byte, low byte first, so it works at unaligned addresses and on either
// byte order: 34 12 gives 0x1234.
uint16_t Rd16(const unsigned char* p)
{
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t Rd32(const unsigned char* p)
{
    // Each byte is widened to unsigned first; as a plain int, a top byte of 0x80 or more would
    // overflow when shifted by 24.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The sub-format tag of an extensible "fmt " chunk (the first two bytes of its GUID), 0 when
// the image has no such chunk. Every chunk size is checked against the bytes present.
int ExtensibleSubFormat(const unsigned char* img, size_t size)
{
    // The chunks follow the 12-byte RIFF header: "RIFF", a length and "WAVE".
    size_t pos = 12;
    while (pos + 8 <= size) {
        const uint32_t len = Rd32(img + pos + 4);
        const size_t start = pos + 8;
        // The loop condition ensures start <= size, so the subtraction cannot wrap, whatever
        // length the file claims.
        if (len > size - start) return 0;
        // The basic fields take 16 bytes, then come 2 for the extension size, 2 for the valid bits
        // and 4 for the channel mask, so the GUID starts at 24 and its 16 bytes end at 40.
        if (std::memcmp(img + pos, "fmt ", 4) == 0) return len >= 40 ? Rd16(img + start + 24) : 0;
        // Chunks are padded to an even length: one of 5 bytes moves the position on by 6.
        pos = start + len + (len & 1);
    }
    return 0;
}

// Returns one sample with integer full scale mapped to 1.0 and floats passed through unscaled. The
// caller must have checked the tag and width, as DecodeWav does; anything that is not a float of
// those widths or a 1, 2 or 3 byte integer is read as 32-bit integer.
double Sample(const unsigned char* p, int tag, int bytes)
{
    if (tag == 3) {
        if (bytes == 4) {
            const uint32_t bits = Rd32(p);
            float f;
            std::memcpy(&f, &bits, 4);
            return f;
        }
        const uint64_t bits = uint64_t(Rd32(p)) | (uint64_t(Rd32(p + 4)) << 32);
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    switch (bytes) {
    // 8-bit WAV samples are unsigned around 128: 0 gives -1.0, 128 gives 0 and 255 gives about
    // 0.992.
    case 1: return (double(p[0]) - 128.0) / 128.0;
    case 2: return double(int16_t(Rd16(p))) / 32768.0;
    case 3: {
        // The three bytes go into the top of the word so that their sign bit lands in bit 31, and
        // the shift back by 8 extends it: FF FF FF becomes -256, then -1.
        int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
        return double(v >> 8) / 8388608.0;
    }
    default: return double(int32_t(Rd32(p))) / 2147483648.0;
    }
}

// The bank table entry for a name the user typed: as written, else as an archive bank.
int FindBankByUserName(CShellPlugin& shell, const std::string& name)
{
    int index = shell.FindBankIndex(name.c_str());
    if (index < 0) index = shell.FindBankIndex((name + kArchiveBankMark).c_str());
    return index;
}

std::string BankList(CBankTable& banks)
{
    std::string list;
    for (int i = 0; i < banks.Count(); ++i) {
        if (i) list += ", ";
        std::string name = banks.Name(i);
        // The length test keeps size() - 2 from wrapping on a name too short to carry the mark.
        const size_t mark = name.size() >= 2 ? name.size() - 2 : std::string::npos;
        if (mark != std::string::npos && name.compare(mark, 2, kArchiveBankMark) == 0)
            name = name.substr(0, mark) + " (archive)";
        list += "\"" + name + "\"";
    }
    return list.empty() ? "none" : list;
}

// Absolute form of an existing path; empty with a reason when it does not exist.
std::string Absolute(const std::string& path, const char* what, std::string* error)
{
    char real[PATH_MAX];
    // realpath also resolves symbolic links, so the path in the report can differ from the one
    // typed.
    if (!realpath(path.c_str(), real)) {
        *error = std::string("cannot find the ") + what + " " + path + ": " + std::strerror(errno);
        return std::string();
    }
    return real;
}

bool ReadAudio(const std::string& path, const char* what, size_t maxFrames, HostAudio* audio, std::string* error)
{
    std::vector<unsigned char> image;
    std::string why;
    // Decoding runs only after a successful read, so the reason in why comes from the step that
    // failed.
    if (!ReadWholeFile(path, kHostMaxWavBytes, &image, &why) ||
        !DecodeWav(image.data(), image.size(), maxFrames, audio, &why)) {
        *error = std::string("cannot use the ") + what + " " + path + ": " + why;
        return false;
    }
    return true;
}

// Fits a file to the render: a longer one is cut and a shorter one is followed by silence. A
// 1000-frame file in a render of 1256 gets 256 zero frames at its end. The frame count must not be
// negative, and both sides of the audio must have the same length, since n is taken from the left.
void Place(const HostAudio& audio, int64_t frames, std::vector<float>* left, std::vector<float>* right)
{
    left->assign(size_t(frames), 0.0f);
    right->assign(size_t(frames), 0.0f);
    const size_t n = std::min(audio.left.size(), size_t(frames));
    std::copy(audio.left.begin(), audio.left.begin() + ptrdiff_t(n), left->begin());
    std::copy(audio.right.begin(), audio.right.begin() + ptrdiff_t(n), right->begin());
}

bool WriteOutput(const std::string& path, const HostResult& r, std::string* error)
{
    // A new or regular file is replaced atomically; a device or FIFO is written into.
    KWavFile wav;
    if (!wav.Create(path.c_str(), 2, 32, int(r.sampleRate), KAtomicFile::kAllowStream)) {
        *error = "cannot create the output file " + path + (*wav.Problem() ? ": " : "") + wav.Problem();
        return false;
    }
    float block[2 * 4096];
    // Interleaves through a fixed buffer instead of a second copy of the render; 10000 frames go
    // out as 4096, 4096 and 1808.
    for (size_t at = 0; at < r.left.size(); at += 4096) {
        const size_t n = std::min(r.left.size() - at, size_t(4096));
        for (size_t i = 0; i < n; ++i) {
            block[2 * i] = r.left[at + i];
            block[2 * i + 1] = r.right[at + i];
        }
        if (!wav.Write(block, unsigned(n * 2 * sizeof(float)))) {
            *error = "cannot write the output file " + path;
            return false;
        }
    }
    // Completing the file can fail after every block was accepted, so success is reported only
    // from here on.
    if (!wav.Finish()) {
        *error = "cannot complete the output file " + path + (*wav.Problem() ? ": " : "") + wav.Problem();
        return false;
    }
    return true;
}

// The output's frames [from, to) against a reference that starts at the output's frame
// offset (negative: before it); reference frames outside it count as 0.
HostDifference DifferenceTo(const std::vector<float>& out, const std::vector<float>& ref, int64_t offset, int64_t from,
                            int64_t to, double gain)
{
    // Covers only the window, so to must be greater than from. With an offset of 256 and from at
    // 0, output frames 0 to 255 are compared with silence and frame 256 with reference frame 0.
    std::vector<float> aligned(size_t(to - from), 0.0f);
    for (int64_t j = from; j < to; ++j) {
        const int64_t k = j - offset;
        if (k >= 0 && k < int64_t(ref.size())) aligned[size_t(j - from)] = ref[size_t(k)];
    }
    HostDifference d = LargestDifference(out.data() + from, aligned.data(), aligned.size(), gain);
    // The difference was found relative to the window; a negative frame is a marker and must not
    // be shifted.
    if (d.frame >= 0) d.frame += from;
    return d;
}

}   // namespace

void RenderSignal(const HostSignal& sig, double rate, int64_t frames, std::vector<float>* out)
{
    out->assign(size_t(std::max<int64_t>(frames, 0)), 0.0f);
    // A fixed seed makes the noise the same on each run, and a longer render starts with the same
    // samples as a shorter one.
    uint32_t seed = 0x9E3779B9u;
    const int64_t impulse = sig.at.Frames(rate);
    for (int64_t k = 0; k < frames; ++k) {
        float v = 0.0f;
        switch (sig.kind) {
        // The impulse has height 1.0 whatever the amplitude option says, and an impulse frame
        // beyond the end leaves the signal silent.
        case kSignalImpulse: v = k == impulse ? 1.0f : 0.0f; break;
        case kSignalSine:
            // The phase is reduced modulo the rate before it is scaled, so the argument of sin
            // stays within one turn and long renders keep their precision. For 1000 Hz at 48000
            // Hz, frame 48 is back at phase 0.
            v = float(sig.amplitude * std::sin(2.0 * M_PI * std::fmod(sig.frequency * double(k), rate) / rate));
            break;
        case kSignalNoise:
            // The generator relies on unsigned wrap-around. Its low bits repeat after short
            // periods, so only the top 24 are used: 0 to 2^24 - 1, divided by 2^23, less 1, lies
            // in [-1, 1).
            seed = seed * 1664525u + 1013904223u;
            v = float(sig.amplitude * (double(seed >> 8) / double(1 << 23) - 1.0));
            break;
        // Each frame up to 2^24 gets its own exact float, so a sample value tells its frame
        // number. The ramp passes 1.0 at frame 65536 and keeps rising.
        case kSignalRamp: v = float(double(k) / 65536.0); break;
        case kSignalDc: v = float(sig.amplitude); break;
        case kSignalNone: break;
        }
        (*out)[size_t(k)] = v;
    }
}

bool ReadWholeFile(const std::string& path, uint64_t maxBytes, std::vector<unsigned char>* out, std::string* error)
{
    out->clear();
    // Opened without waiting on a FIFO (a writer may never come); only a regular file is read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!f) {
        *error = std::strerror(errno);
        // fdopen owns the descriptor only when it succeeds. The error text is taken before close,
        // which may change errno.
        if (fd >= 0) close(fd);
        return false;
    }
    struct stat st;
    bool ok = false;
    // Asks the open descriptor, not the path, so type and size belong to the file that is then
    // read.
    if (fstat(fileno(f), &st) != 0) {
        *error = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        *error = "not a regular file";
    } else if (uint64_t(st.st_size) > maxBytes) {
        *error = "larger than " + std::to_string(maxBytes >> 20) + " MiB";
    } else {
        out->resize(size_t(st.st_size));
        // An empty file succeeds without a read, as data() may then be null. A file that shrank
        // after fstat gives a short count and fails.
        ok = out->empty() || std::fread(out->data(), 1, out->size(), f) == out->size();
        if (!ok) *error = "read error";
    }
    std::fclose(f);
    // Callers get the whole file or nothing, not a partial buffer.
    if (!ok) out->clear();
    return ok;
}

bool DecodeWav(const void* image, size_t size, size_t maxFrames, HostAudio* out, std::string* error)
{
    *out = HostAudio();
    // The size is handed on as an unsigned int, so anything above 32 bits is refused before the
    // cast could cut it.
    if (!image || size > 0xffffffffu) {
        *error = "not a WAV file";
        return false;
    }
    KWavFile wav;
    wav.OpenFromMemory(image, unsigned(size));
    int tag = wav.GetFormatTag();
    // 0xFFFE marks the extensible format, which keeps the real tag in its GUID; a tag of 0 from a
    // broken chunk is refused by the format check below.
    if (tag == 0xFFFE) tag = ExtensibleSubFormat(static_cast<const unsigned char*>(image), size);
    const int bits = wav.GetBits();
    const int channels = wav.GetChannels();
    if (bits == 0 || !wav.GetData()) {
        *error = "not a WAV file with a format and a data chunk";
        return false;
    }
    const bool pcm = tag == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool flt = tag == 3 && (bits == 32 || bits == 64);
    if (!pcm && !flt) {
        *error = "sample format " + std::to_string(tag) + " with " + std::to_string(bits) +
            " bits is not integer PCM of 8/16/24/32 bits or float of 32/64 bits";
        return false;
    }
    if (channels < 1) {
        *error = "no channels";
        return false;
    }
    const unsigned frameBytes = wav.GetFrameBytes();
    // The cap is applied before the vectors are sized, so it bounds the memory as well as the
    // playing time.
    const size_t frames = std::min(size_t(wav.GetFrames()), maxFrames);
    const int bytes = bits / 8;
    const unsigned char* data = wav.GetData();
    out->sampleRate = wav.GetSampleRate();
    out->channels = channels;
    out->left.resize(frames);
    out->right.resize(frames);
    // Byte offset of the right sample within a frame. Mono uses 0, so both sides read the same
    // sample; for 16-bit stereo it is 2. Channels past the second are skipped by the frame stride.
    const size_t second = channels > 1 ? size_t(bytes) : 0;
    for (size_t i = 0; i < frames; ++i) {
        const unsigned char* frame = data + i * frameBytes;
        out->left[i] = float(Sample(frame, tag, bytes));
        out->right[i] = float(Sample(frame + second, tag, bytes));
    }
    return true;
}

int ListBanks(const HostOptions& o, FILE* out, std::string* error)
{
    char folder[kShellPathSize];
    if (!o.dataFolder.empty()) {
        std::snprintf(folder, sizeof folder, "%s", o.dataFolder.c_str());
    } else if (!ShellDataFolder(folder, sizeof folder)) {
        *error = "no data folder (is HOME set?)";
        return kHostFailed;
    }
    CBankTable banks;
    const int n = banks.Scan(folder);
    std::fprintf(out, "%d bank%s in %s/Patches\n", n, n == 1 ? "" : "s", folder);
    for (int i = 0; i < n; ++i) {
        std::string name = banks.Name(i);
        const bool archive = name.size() >= 2 && name.compare(name.size() - 2, 2, kArchiveBankMark) == 0;
        if (archive) name.resize(name.size() - 2);
        std::fprintf(out, "%3d  %s%s\n", i, name.c_str(), archive ? "  (archive)" : "");
    }
    // A folder without banks is a valid answer, printed as "0 banks", and not a failure.
    return kHostOk;
}

// Whatever can be checked without the engine is checked before LoadEngine. From there on, each
// failure return first copies the recorded calls, so the result shows what the engine asked for up
// to that point.
int RunHost(const HostOptions& o, HostResult* r)
{
    *r = HostResult();
    // Copied before any step can fail, so a failed run still reports its settings.
    r->shell = o.shell;
    r->program = o.program;
    r->tempo = o.tempo;
    r->hostBlock = o.hostBlock;
    r->compensated = o.compensate;
    std::string error;

    // Input audio first: its rate becomes the render's when none is given.
    double rate = o.sampleRate;
    HostAudio input, side;
    const size_t maxFrames = size_t(kHostMaxSeconds) * size_t(kHostMaxSampleRate);
    if (!o.input.empty() && !ReadAudio(o.input, "input", maxFrames, &input, &r->error)) return kHostFailed;
    if (!o.sidechain.empty() && !ReadAudio(o.sidechain, "side-chain input", maxFrames, &side, &r->error))
        return kHostFailed;
    // The main input sets the rate when both files are given; the reference file has no say in it.
    const HostAudio* first = !o.input.empty() ? &input : !o.sidechain.empty() ? &side : nullptr;
    if (first && !o.sampleRateGiven) {
        if (first->sampleRate < kHostMinSampleRate || first->sampleRate > kHostMaxSampleRate) {
            r->error = "the input's sample rate " + std::to_string(first->sampleRate) +
                " Hz is outside 8000..384000; give --rate";
            return kHostUsage;
        }
        rate = first->sampleRate;
    }
    HostAudio reference;
    if (!o.compare.empty() && !ReadAudio(o.compare, "reference", maxFrames, &reference, &r->error)) return kHostFailed;
    // A file that was not read has 0 channels and is passed over.
    for (const HostAudio* a : {&input, &side, &reference})
        if (a->channels && a->sampleRate != int(rate))
            r->warnings.push_back("an input file is at " + std::to_string(a->sampleRate) + " Hz; it is played at " +
                                  std::to_string(int(rate)) + " Hz without resampling");
    if (o.shell == kShellAudioUnit && rate < 22050.0)
        r->warnings.push_back("the Aurelith block loop tells the engine 44100 Hz for rates below 22050 Hz");
    r->sampleRate = rate;

    // Events can only be placed on frames once the rate is settled, so they are resolved in a copy
    // that holds it. Below, events must be read from opts, not from o.
    HostOptions opts = o;
    opts.sampleRate = rate;
    if (!ResolveHostEvents(&opts, &r->error)) return kHostUsage;

    // Length of the render.
    int64_t frames = 0;
    if (o.durationGiven) {
        frames = o.duration.Frames(rate);
    } else if (first) {
        // The longer file decides; an absent one counts as 0 frames.
        frames = int64_t(std::max(input.left.size(), side.left.size()));
    } else {
        // Without files the render lasts one second, or one second past the last event: at 48000
        // Hz an event at frame 96000 gives 144000 frames. This takes the last event in the list as
        // the latest.
        frames = int64_t(rate);
        if (!opts.events.empty()) frames = std::max(frames, opts.events.back().frame + int64_t(rate));
    }
    if (frames > int64_t(kHostMaxSeconds) * int64_t(rate)) {
        frames = int64_t(kHostMaxSeconds) * int64_t(rate);
        r->warnings.push_back("the render is cut to the longest, " + std::to_string(int(kHostMaxSeconds)) + " s");
    }
    if (frames <= 0) {
        r->error = "nothing to render: the duration is 0";
        return kHostUsage;
    }
    // The block loop delivers its output one block late. When compensating, that many extra frames
    // are rendered, so that the asked length remains after the leading ones are dropped: 48000
    // needs 48256.
    const int64_t latency = KBlockLoop::kBlock;
    const int64_t total = frames + (o.compensate ? latency : 0);
    r->inputFrames = total;
    r->windowStart = 0;
    r->windowEnd = frames;
    if (o.windowGiven) {
        r->windowStart = o.windowStart.Frames(rate);
        // Only the end is clipped to the render; a start beyond it leaves an empty window, which
        // is refused because the analysis needs at least one frame.
        r->windowEnd = std::min(o.windowEnd.Frames(rate), frames);
        if (r->windowStart >= r->windowEnd) {
            r->error = "--window holds no frame of the " + std::to_string(frames) + " rendered";
            return kHostUsage;
        }
    }

    // The engine, started as the shell starts it.
    char library[kShellPathSize], data[kShellPathSize];
    if (!o.engine.empty()) {
        const std::string path = Absolute(o.engine, "engine library", &r->error);
        if (path.empty()) return kHostFailed;
        std::snprintf(library, sizeof library, "%s", path.c_str());
    } else if (!ShellEngineLibraryPath(library, sizeof library)) {
        r->error = "no installed engine library (is HOME set?); give --engine";
        return kHostFailed;
    }
    if (!o.dataFolder.empty()) {
        const std::string path = Absolute(o.dataFolder, "data folder", &r->error);
        if (path.empty()) return kHostFailed;
        std::snprintf(data, sizeof data, "%s", path.c_str());
    } else if (!ShellDataFolder(data, sizeof data)) {
        r->error = "no installed data folder (is HOME set?); give --data";
        return kHostFailed;
    }
    r->library = library;
    r->dataFolder = data;
    std::vector<unsigned char> patch;
    if (!o.patch.empty() && !ReadWholeFile(o.patch, kHostMaxPatchBytes, &patch, &error)) {
        r->error = "cannot use the patch file " + o.patch + ": " + error;
        return kHostFailed;
    }

    // The early returns below rely on this object's destructor to unload the engine.
    CHostShell shell(o.shell);
    if (!shell.LoadEngine(library, data)) {
        r->error = std::string("no engine could be made from ") + library;
        r->calls = shell.Calls();
        return kHostFailed;
    }
    KSynth_Interface* engine = shell.Synth();
    char version[64] = {0};
    engine->GetVersion(version);
    // At most 39 characters of the version text are kept, whatever the engine wrote into the
    // buffer.
    version[39] = 0;
    r->version = version;
    engine->SetHostName("mervane-host");
    engine->SetHostVersion("");
    // As fast as it can, the render is a host's offline bounce; --realtime is a live host's.
    engine->SetOfflineRender(!o.realtime);

    shell.ScanBanks();
    shell.RegisterBanks();
    if (!o.bank.empty()) {
        const int index = FindBankByUserName(shell, o.bank);
        if (index < 0) {
            r->error = "no bank \"" + o.bank + "\" in " + std::string(data) +
                "/Patches (banks: " + BankList(shell.Banks()) + ")";
            r->calls = shell.Calls();
            return kHostFailed;
        }
        // Selects by the table's own name, since the typed one may lack the archive mark.
        r->bankIndex = shell.SelectBank(shell.Banks().Name(index));
    } else {
        // Unlike a bank the user named, a missing default bank is no error: the index stays
        // negative and the branches below deal with it.
        r->bankIndex = shell.SelectBank(o.shell == kShellVst3 ? "Velmora Effect" : "Velmora Bass");
        if (shell.Banks().Count() == 0) r->warnings.push_back(std::string("no banks in ") + data + "/Patches");
    }
    if (r->bankIndex >= 0) r->bankName = shell.Banks().Name(r->bankIndex);

    if (!o.patch.empty()) {
        // Host state: the engine takes the storage over, or hands it back to be freed.
        r->patchUsed = true;
        CStorage* storage = engine->NewStorage();
        if (!storage) {
            r->error = "the engine made no storage for the patch";
            r->calls = shell.Calls();
            return kHostFailed;
        }
        // An empty vector may return a null pointer, so an empty patch is passed as a valid
        // address with length 0.
        static const unsigned char kNothing[1] = {0};
        engine->FillStorage(storage, patch.empty() ? kNothing : patch.data(), int(patch.size()));
        // A restored patch is reported back as the program it was given for; without that
        // report the engine kept what it had, and the render would not be of this patch.
        shell.ForgetReportedProgram();
        CStorage* back = engine->SetChunk(r->bankIndex >= 0 ? r->bankIndex : 0, o.program, storage);
        if (back) engine->DeleteStorage(back);
        // Reads what ForceProgramChange stored, so the engine must have made that callback by now.
        if (shell.ReportedProgram() != o.program) {
            r->error = "the engine did not take the patch " + o.patch;
            r->calls = shell.Calls();
            return kHostFailed;
        }
    } else if (r->bankIndex >= 0) {
        if (!engine->LoadProgram(r->bankIndex, o.program)) {
            r->error = "program " + std::to_string(o.program) + " could not be loaded from the bank " +
                QuoteText(r->bankName.c_str());
            r->calls = shell.Calls();
            return kHostFailed;
        }
    } else if (o.shell == kShellVst3) {
        engine->LoadProgram(0, o.program);
    } else {
        r->warnings.push_back("no bank selected: the engine plays its start-up patch");
    }

    // The render, one host call at a time.
    std::vector<float> inL, inR, sideL, sideR;
    if (input.channels) Place(input, total, &inL, &inR);
    // A test signal replaces the input file's samples, although the file may already have set the
    // rate and length.
    if (o.signal.kind != kSignalNone) {
        RenderSignal(o.signal, rate, total, &inL);
        inR = inL;
        if (o.signal.kind == kSignalImpulse && o.signal.at.Frames(rate) >= total)
            r->warnings.push_back("the impulse lies after the end of the render");
    }
    if (side.channels) Place(side, total, &sideL, &sideR);
    // Sized in full before the loop, because each call gets raw pointers into these vectors and
    // they must not be reallocated meanwhile.
    r->left.assign(size_t(total), 0.0f);
    r->right.assign(size_t(total), 0.0f);
    const double samplesPerQuarter = rate * 60.0 / o.tempo;
    KHostTiming timing = o.shell == kShellVst3 ? Vst3Timing(rate, true, o.tempo, true, 0.0, o.playing)
                                               : AudioUnitTiming(rate, true, true, o.tempo, true, true, o.playing);
    size_t next = 0;
    // The counter runs from the start of the block loop, so only its growth during the render is
    // reported.
    const uint32_t droppedBefore = shell.Audio().DroppedEvents();
    const auto started = std::chrono::steady_clock::now();
    for (int64_t pos = 0; pos < total;) {
        // The last call takes what is left: 48256 frames in blocks of 512 make 94 full calls and
        // one of 128.
        const int n = int(std::min<int64_t>(o.hostBlock, total - pos));
        // Each deadline is computed from the common start, so late wake-ups do not add up; frame
        // 24000 at 48000 Hz is due after 0.5 s.
        if (o.realtime) std::this_thread::sleep_until(started + std::chrono::duration<double>(double(pos) / rate));
        shell.SetFrame(pos);
        // Queues the events that fall before the end of this call, with their offset inside it:
        // frame 700 in the call that starts at 512 gets offset 188. The single pass needs the
        // events in frame order.
        for (; next < opts.events.size() && opts.events[next].frame < pos + n; ++next) {
            // QueueMessage returns false both for a filtered and for a dropped event; only an
            // unchanged drop count identifies the filtered one.
            const uint32_t dropped = shell.Audio().DroppedEvents();
            if (shell.QueueMessage(opts.events[next].msg, int(opts.events[next].frame - pos)))
                ++r->eventsPlayed;
            else if (shell.Audio().DroppedEvents() == dropped)
                ++r->eventsFiltered;
        }
        float* ins[4] = {inL.empty() ? nullptr : inL.data() + pos, inR.empty() ? nullptr : inR.data() + pos,
                         sideL.empty() ? nullptr : sideL.data() + pos, sideR.empty() ? nullptr : sideR.data() + pos};
        // The position is in quarter notes: at 120 BPM and 48000 Hz a quarter is 24000 samples, so
        // frame 12000 is 0.5.
        timing.songPosition = double(pos) / samplesPerQuarter;
        KProcessCall call;
        call.inputs = ins;
        call.outputs[0] = r->left.data() + pos;
        call.outputs[1] = r->right.data() + pos;
        call.frames = n;
        call.timing = &timing;
        bool silent = false;
        shell.Audio().Process(call, &silent);
        pos += n;
    }
    // Calls made from here on, such as those during shutdown, are filed as outside rendering.
    shell.SetFrame(-1);
    r->eventsDropped = shell.Audio().DroppedEvents() - droppedBefore;
    r->eventsLate = int(opts.events.size() - next);
    if (r->eventsLate)
        r->warnings.push_back(std::to_string(r->eventsLate) + " event(s) lie at or after the end of the render");
    if (r->eventsDropped)
        r->warnings.push_back(std::to_string(r->eventsDropped) + " event(s) dropped: too many in one host call");
    // Unloaded before the calls are copied, so that those the engine makes while shutting down are
    // included.
    shell.UnloadEngine();
    r->calls = shell.Calls();
    r->unrecordedCalls = shell.UnrecordedCalls();

    if (o.compensate) {
        r->left.erase(r->left.begin(), r->left.begin() + latency);
        r->right.erase(r->right.begin(), r->right.begin() + latency);
    }
    const size_t w0 = size_t(r->windowStart), wn = size_t(r->windowEnd - r->windowStart);
    r->stats[0] = AnalyseChannel(r->left.data() + w0, wn, rate);
    r->stats[1] = AnalyseChannel(r->right.data() + w0, wn, rate);
    for (double hz : o.tones) {
        HostResult::Tone t;
        t.hz = hz;
        t.amplitude[0] = ToneAmplitude(r->left.data() + w0, wn, hz, rate);
        t.amplitude[1] = ToneAmplitude(r->right.data() + w0, wn, hz, rate);
        r->tones.push_back(t);
    }
    // Onsets were found relative to the window; a negative one means none and stays as it is.
    for (ChannelStats& s : r->stats)
        if (s.onset >= 0) s.onset += r->windowStart;

    // What the options ask of single frames.
    const int64_t outFrames = int64_t(r->left.size());
    if (o.samplesGiven) {
        r->samplesFirst = o.samplesFirst.Frames(rate);
        // Both ends are inclusive, hence the last frame is outFrames - 1 and the count is last -
        // first + 1.
        r->samplesLast = std::min(o.samplesLast.Frames(rate), outFrames - 1);
        if (r->samplesLast - r->samplesFirst + 1 > kHostMaxPrintedSamples) {
            r->samplesLast = r->samplesFirst + kHostMaxPrintedSamples - 1;
            r->warnings.push_back("--samples prints at most " + std::to_string(int(kHostMaxPrintedSamples)) +
                                  " frames");
        }
        if (r->samplesFirst > r->samplesLast)
            r->warnings.push_back("--samples holds no frame of the " + std::to_string(outFrames) + " rendered");
    }
    const std::vector<float>* outs[2] = {&r->left, &r->right};
    const std::vector<float>* ins[2] = {&inL, &inR};
    const std::vector<float>* refs[2] = {&reference.left, &reference.right};
    for (int c = 0; c < 2; ++c) {
        if (o.peaks > 0) {
            r->peaks[c] = LargestPeaks(outs[c]->data() + w0, wn, o.peaks);
            // Peaks are reported as frames of the whole output, so the window's start is added
            // back.
            for (HostPeak& p : r->peaks[c]) p.frame += r->windowStart;
        }
        // Input frame k comes out at frame k + 256, or at k when the latency is dropped.
        if (o.diffInput)
            r->inputDifference[c] =
                DifferenceTo(*outs[c], *ins[c], o.compensate ? 0 : latency, r->windowStart, r->windowEnd, 1.0);
        if (o.decay) r->decay[c] = DecayTime(outs[c]->data() + w0, wn, rate);
        if (o.onsets) {
            r->onsets[c] = Onsets(outs[c]->data() + w0, wn);
            for (int64_t& f : r->onsets[c]) f += r->windowStart;
        }
        if (o.spectrumPeaks > 0) r->spectrumPeaks[c] = SpectrumPeaks(outs[c]->data() + w0, wn, rate, o.spectrumPeaks);
        if (o.silentFrom) r->silentFrom[c] = SilentFrom(outs[c]->data() + w0, wn) + r->windowStart;
        if (!o.compare.empty())
            r->compareDifference[c] = DifferenceTo(*outs[c], *refs[c], 0, r->windowStart, r->windowEnd, o.compareGain);
    }
    r->compareFrames = int64_t(reference.left.size());

    // Writes the whole output, not just the window. It comes last, so the statistics are complete
    // even when the file cannot be written.
    if (!o.output.empty() && !WriteOutput(o.output, *r, &r->error)) return kHostFailed;
    return kHostOk;
}
