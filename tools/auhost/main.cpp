// auhost: a command-line Audio Unit test host for our own Audio Unit layer. Opens a bundle
// through its factory as a host does, prints what the unit offers, sets parameters, saves,
// restores and checks its state, and renders notes and host audio through it to a 32-bit
// float WAV with per-channel peak and RMS.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "AUClassInfo.h"
#include "AtomicFile.h"
#include "AUHost.h"
#include "HostEditor.h"

using namespace auhost;

namespace {

// Printed to stdout for --help and to stderr when there are no arguments. The ranges and defaults
// quoted here are enforced separately in main, so a change to one has to be made in both places.
const char* kUsage = "Usage: auhost BUNDLE [options]\n"
                     "\n"
                     "Opens an Audio Unit (a NAME.component bundle folder, or the .so inside it) through its\n"
                     "factory, prints what it offers and, when asked, renders audio through it.\n"
                     "\n"
                     "  --info                  print the description, properties and the 128 parameters\n"
                     "  --events                print the unit's notifications (gestures, values, properties)\n"
                     "  --param ID=VALUE        set global parameter ID to VALUE (0 ... 1)\n"
                     "  --load-state FILE       restore the unit's state (its ClassInfo image) from FILE first\n"
                     "  --save-state FILE       write the unit's state to FILE (after the parameters)\n"
                     "  --check-state           save, restore and save again; fail unless both saves are identical\n"
                     "  --bypass                bypass the unit (the input passes unchanged)\n"
                     "\n"
                     "Rendering (only with --out):\n"
                     "  --out FILE.wav          render the output to a 32-bit float WAV file\n"
                     "  --note SPEC             play a note: PITCH[:VELOCITY[:ON[:OFF]]]; repeatable\n"
                     "                          PITCH 0 ... 127 or a name (C4 = 60, F#3, Bb2); VELOCITY 0 ... 1 or\n"
                     "                          2 ... 127 (default 0.8); ON and OFF in seconds (default 0 and ON + 1)\n"
                     "  --channel N             MIDI channel 1 ... 16 of the notes that follow (default 1)\n"
                     "  --in FILE.wav           host audio for the unit's input (pulled through the render callback)\n"
                     "  --length SECONDS        length of the render (default: the last note off or the input's\n"
                     "                          end, plus the tail)\n"
                     "  --tail SECONDS          time added after the last note or the input (default 1)\n"
                     "  --rate HZ               sample rate (default: the input's, else 44100)\n"
                     "  --block N               frames per render call, 1 ... 65536 (default 256)\n"
                     "  --tempo BPM             tempo the host reports (default 120)\n"
                     "  --stopped               the host's transport reports stopped (default playing)\n"
                     "\n"
                     "Editor (X11; under Xvfb: xvfb-run -a auhost ...):\n"
                     "  --editor                ask the unit's view factory for its editor in a window\n"
                     "  --run TIME              run the host's loop with the editor open (2s, 500ms; default 1s)\n"
                     "  --screenshot FILE.png   write the editor window as a PNG after the run\n"
                     "  --xtest EVENT           play an XTest event into the window during the run; repeatable\n"
                     "                          (the events of vst3host --help)\n"
                     "  --reattach              open, run and remove the view twice\n"
                     "\n"
                     "Examples:\n"
                     "  auhost build/Aurelith.component --info --rate 48000\n"
                     "  xvfb-run -a auhost build/Aurelith.component --editor --run 2s --screenshot editor.png\n"
                     "  auhost build/Aurelith.component --note A2:100:0:1 --block 64 --out a2.wav\n"
                     "  auhost build/Aurelith.component --check-state\n"
                     "\n"
                     "Exit status: 0 success, 1 failure, 2 wrong usage.\n";

// 512 * 2^20 = 536,870,912 bytes. ReadState compares the file size with it before it allocates,
// and its error text spells out the 512 MiB, so the two change together.
constexpr uint64_t kMaxStateBytes = uint64_t(512) << 20;

// Returns the exit status for wrong usage, so that main can report and leave in one statement.
int Usage(const std::string& message)
{
    std::fprintf(stderr, "auhost: %s\n(see auhost --help)\n", message.c_str());
    return 2;
}

// The counterpart of Usage for a run that was asked for correctly but failed: status 1 and no
// pointer to the help.
int Fail(const std::string& message)
{
    std::fprintf(stderr, "auhost: %s\n", message.c_str());
    return 1;
}

// The whole string has to be a finite number. "1.5x" stops strtod at the x and fails, "inf" and
// "nan" parse but fail isfinite, and an empty string needs its own test because strtod then stops
// at the terminator as well. v is overwritten even when the result is false, so callers use it
// only after success.
bool ParseDouble(const std::string& s, double& v)
{
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    return !s.empty() && end && *end == 0 && std::isfinite(v);
}

// A regular file of at most kMaxStateBytes, read whole.
bool ReadState(const std::string& path, std::vector<uint8_t>& out, std::string& error)
{
    // Opened without waiting: a FIFO nobody writes would block an ordinary open for ever.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // On success the stream owns the descriptor and fclose closes both. If fdopen fails, the
    // descriptor is still ours and is closed by hand below.
    FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (!f) {
        if (fd >= 0) close(fd);
        error = "cannot open " + path;
        return false;
    }
    struct stat st;
    // Asks the open stream, not the path, so the file that is checked is the one that is read. A
    // directory can be opened for reading too; S_ISREG turns it away here.
    bool ok = fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) <= kMaxStateBytes;
    if (!ok) error = path + " is not a regular file of at most 512 MiB";
    if (ok) {
        out.resize(size_t(st.st_size));
        // An empty file counts as read and gives an empty vector; whether that is a usable state
        // is left to restoreState. Fewer bytes than fstat promised is an error.
        ok = out.empty() || std::fread(out.data(), 1, out.size(), f) == out.size();
        if (!ok) error = "cannot read " + path;
    }
    std::fclose(f);
    return ok;
}

// Replaced atomically; a device or FIFO named by the user is written into and stays what it is.
bool WriteState(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error)
{
    KAtomicFile file;
    // The chain stops at the first step that fails, so Commit is reached only after every byte was
    // accepted, and Problem is asked for the text afterwards.
    if (file.Open(path.c_str(), KAtomicFile::kAllowStream) && file.Write(bytes.data(), bytes.size()) && file.Commit())
        return true;
    error = "cannot write " + path + ": " + file.Problem();
    return false;
}

// One line per key of a saved state, with the fields of "PRES".
void PrintState(const std::vector<uint8_t>& image)
{
    ausdk::AUClassInfo state;
    if (!state.Parse(image.data(), image.size())) {
        std::printf("state:    %zu bytes, not a readable ClassInfo image\n", image.size());
        return;
    }
    // Every key gets one line. "PRES" is taken apart only if it holds at least the 4 bytes of its
    // program number; a shorter one is listed by size like the others.
    for (const auto& e : state.Entries()) {
        if (e.first == "PRES" && e.second.size() >= 4) {
            const uint8_t* p = e.second.data();
            // Least significant byte first, put together by shifts so that neither the alignment
            // of the data nor the machine's byte order matters: bytes 05 01 00 00 give 5 + 256 =
            // 261.
            const int32_t program =
                int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
            // The bank text starts at byte 4 and takes at most 64 bytes. An entry of 4 bytes
            // leaves no room and gives an empty name, 20 bytes leave 16, and 100 bytes are capped
            // at 64. strnlen stays within that room even if the text has no terminator.
            const size_t room = e.second.size() > 4 ? std::min<size_t>(e.second.size() - 4, 64) : 0;
            const std::string bank(reinterpret_cast<const char*>(p + 4),
                                   strnlen(reinterpret_cast<const char*>(p + 4), room));
            // Byte 67 exists only in entries of 68 bytes or more; -1 marks a shorter one and
            // cannot be confused with a real value, which is 0 ... 255.
            std::printf("state:    key \"PRES\" %zu bytes: program %d, bank \"%s\", byte 67 = %d\n", e.second.size(),
                        program, bank.c_str(), e.second.size() >= 68 ? int(p[67]) : -1);
        } else {
            std::printf("state:    key \"%s\" %zu bytes\n", e.first.c_str(), e.second.size());
        }
    }
}

// Asks the unit for one property after another and goes on when one is refused, so a single error
// does not hide the rest. rate is used just for the text of the latency line.
void PrintInfo(Module& module, Unit& unit, double rate)
{
    std::printf("bundle:   %s\n", module.bundlePath().c_str());
    std::printf("binary:   %s\n", module.binaryPath().c_str());
    for (const auto& f : module.description()) std::printf("describe: %s = %s\n", f.first.c_str(), f.second.c_str());
    const uint32_t v = unit.version();
    // Major number in the upper 16 bits, then one byte each for minor and patch: 0x00010203 prints
    // as 1.2.3.
    std::printf("version:  %u.%u.%u (0x%08X)\n", v >> 16, (v >> 8) & 0xFF, v & 0xFF, v);
    uint32_t mpe = 0;
    OSStatus err = unit.get(kAudioUnitProperty_SupportsMPE, mpe);
    if (err == noErr)
        std::printf("property 58 (supports MPE): %u\n", mpe);
    else
        std::printf("property 58 (supports MPE): error %s\n", ErrorName(err));
    std::vector<uint8_t> bytes;
    err = unit.getPropertyBytes(kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, 0, bytes);
    if (err == noErr) {
        // The property comes as raw bytes holding an array of AUChannelInfo. The division drops an
        // incomplete last element, and each element is copied out because a byte buffer promises
        // no alignment for the struct.
        const size_t n = bytes.size() / sizeof(AUChannelInfo);
        std::printf("channels: %zu configuration%s:", n, n == 1 ? "" : "s");
        for (size_t i = 0; i < n; ++i) {
            AUChannelInfo c;
            std::memcpy(&c, bytes.data() + i * sizeof c, sizeof c);
            std::printf(" %d -> %d", c.inChannels, c.outChannels);
        }
        std::printf("\n");
    }
    double latency = 0;
    // A refused latency leaves its line out, whereas a refused tail time below is printed with its
    // error.
    if (unit.get(kAudioUnitProperty_Latency, latency) == noErr)
        std::printf("latency:  %.6g s at %.0f Hz\n", latency, rate);
    double tail = 0;
    err = unit.get(kAudioUnitProperty_TailTime, tail);
    if (err == noErr)
        std::printf("tail:     %.8g s\n", tail);
    else
        std::printf("tail:     none (%s)\n", ErrorName(err));
    AudioUnitCocoaViewInfo view;
    err = unit.get(kAudioUnitProperty_CocoaUI, view);
    if (err == noErr)
        std::printf("view:     bundle %s, class %s\n",
                    view.mCocoaAUViewBundleLocation ? view.mCocoaAUViewBundleLocation : "",
                    view.mCocoaAUViewClass ? view.mCocoaAUViewClass : "");
    else
        std::printf("view:     error %s\n", ErrorName(err));
    err = unit.getPropertyBytes(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, bytes);
    // bytes still holds the channel list if this call failed without touching it, so the size
    // counts only after noErr; otherwise the list is taken as empty.
    const size_t count = err == noErr ? bytes.size() / sizeof(AudioUnitParameterID) : 0;
    std::printf("params:   %zu global\n", count);
    for (size_t i = 0; i < count; ++i) {
        AudioUnitParameterID id;
        std::memcpy(&id, bytes.data() + i * sizeof id, sizeof id);
        AudioUnitParameterInfo info;
        float value = 0;
        // An ID from the unit's own list whose info is refused gets no line, so there can be fewer
        // "param" lines than the count above.
        if (unit.parameterInfo(kAudioUnitScope_Global, id, info) != noErr) continue;
        unit.getParameter(id, kAudioUnitScope_Global, value);
        std::printf("param %u: \"%s\" min %g max %g default %g value %.6f flags 0x%08X\n", id, info.cfNameString,
                    double(info.minValue), double(info.maxValue), double(info.defaultValue), double(value), info.flags);
    }
    AudioUnitParameterInfo info;
    // Two probes whose answers are printed and not judged. The first uses the count as an ID,
    // which is one past the end when the IDs run from 0: with 128 parameters it asks for 128. The
    // second asks for parameter 0 in a scope other than the global one used above.
    std::printf("param %zu: error %s\n", count,
                ErrorName(unit.parameterInfo(kAudioUnitScope_Global, AudioUnitParameterID(count), info)));
    std::printf("param 0 in the input scope: error %s\n",
                ErrorName(unit.parameterInfo(kAudioUnitScope_Input, 0, info)));
}

void PrintEvents(Unit& unit)
{
    // The host's main thread turns its run loop a moment: what the unit tells the host after
    // its calls goes out from there.
    unit.loop.run(0.2);
    for (const std::string& e : unit.events()) std::printf("event:    %s\n", e.c_str());
    // Emptied after printing, so that the next call shows just what has arrived since this one.
    unit.events().clear();
}

}   // namespace

// Reads all options first, so most usage errors are reported before the bundle is loaded. Then the
// steps run in a fixed order, whatever the order of the options: open and initialize the unit,
// restore a state, set parameters, print info, save and check the state, bypass, open the editor,
// render. All of them work on the same unit, so each step starts from what the earlier ones left
// behind. The first failure ends the run.
int main(int argc, char** argv)
{
    // Each report line reaches a pipe as it is printed: a reader keeps what was reported even when
    // the process dies after its work (a sanitizer's scan at exit, a plug-in's destructor).
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string bundle, loadState, saveState, outPath, inPath;
    bool info = false, events = false, checkState = false, bypass = false, stopped = false;
    std::vector<std::pair<uint32_t, double>> params;
    std::vector<Note> notes;
    int channel = 0, block = 256;
    // A negative length means that --length was not given, since 0 is a length the user may ask
    // for. A rate of 0 likewise means not given; --rate accepts nothing below 22050.
    double length = -1., tail = 1., rate = 0., tempo = 120.;
    bool editor = false;
    EditorOptions editorOptions;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        std::string v;
        // Takes the next argument as the option's value and moves i past it, so the loop does not
        // see it again. It is taken as it is, even if it starts with a dash. False means that the
        // option was the last argument.
        auto value = [&](std::string& out) -> bool {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--editor") {
            editor = true;
        } else if (a == "--run") {
            if (!value(v)) return Usage("--run needs a time (2s, 500ms)");
            std::string why;
            // Checked while the options are read, so that a malformed time ends with status 2
            // before any plug-in code is loaded; the same goes for XTest events below.
            if (!hostcommon::X11EditorHost::parseRunTime(v, editorOptions.runSeconds, why)) return Usage(why);
        } else if (a == "--screenshot") {
            if (!value(editorOptions.screenshot)) return Usage("--screenshot needs a file");
        } else if (a == "--xtest") {
            if (!value(v)) return Usage("--xtest needs an event");
            std::string why;
            if (!hostcommon::X11EditorHost::parseEvent(v, why)) return Usage(why);
            editorOptions.xtest.push_back(v);
        } else if (a == "--reattach") {
            editorOptions.attachTimes = 2;
        } else if (a == "--info") {
            info = true;
        } else if (a == "--events") {
            events = true;
        } else if (a == "--check-state") {
            checkState = true;
        } else if (a == "--bypass") {
            bypass = true;
        } else if (a == "--stopped") {
            stopped = true;
        } else if (a == "--param") {
            double d;
            if (!value(v)) return Usage("--param needs ID=VALUE");
            const size_t eq = v.find('=');
            // The part before the = has to be one to three digits. "12=0.5" passes, because the
            // first non-digit is the = at index 2. "1a=0.5" fails, as its first non-digit is at 1
            // and the = at 2, and "1234=0.5" fails because the = is at 4.
            if (eq == std::string::npos || eq == 0 || eq > 3 || v.find_first_not_of("0123456789") != eq)
                return Usage("--param needs ID=VALUE: " + v);
            if (!ParseDouble(v.substr(eq + 1), d) || d < 0. || d > 1.)
                return Usage("--param value must be a number 0 ... 1: " + v);
            // Three digits cannot overflow atoi. IDs up to 999 get through here; whether the unit
            // has such a parameter shows in the status of setParameter later.
            params.emplace_back(uint32_t(std::atoi(v.substr(0, eq).c_str())), d);
        } else if (a == "--load-state") {
            if (!value(loadState)) return Usage("--load-state needs a file");
        } else if (a == "--save-state") {
            if (!value(saveState)) return Usage("--save-state needs a file");
        } else if (a == "--out") {
            if (!value(outPath)) return Usage("--out needs a file");
        } else if (a == "--in") {
            if (!value(inPath)) return Usage("--in needs a file");
        } else if (a == "--note") {
            Note n;
            std::string error;
            if (!value(v)) return Usage("--note needs PITCH[:VELOCITY[:ON[:OFF]]]");
            if (!hostcommon::ParseNote(v, n, error)) return Usage(error);
            // The note takes the channel in force at this point, which is why --channel affects
            // only the notes after it: "--note C4 --channel 2 --note E4" puts the notes on
            // channels 0 and 1.
            n.channel = channel;
            notes.push_back(n);
        } else if (a == "--channel") {
            double d;
            if (!value(v) || !ParseDouble(v, d) || d < 1 || d > 16 || d != std::floor(d))
                return Usage("--channel needs 1 ... 16");
            // Users count channels from 1 to 16, the notes carry 0 to 15.
            channel = int(d) - 1;
        } else if (a == "--length" || a == "--tail" || a == "--rate" || a == "--tempo" || a == "--block") {
            // The five numeric options share the parsing and then have their own limits.
            // ParseDouble has already refused nan, which would slip through comparisons such as d
            // < 1 || d > 999.
            double d;
            if (!value(v) || !ParseDouble(v, d)) return Usage(a + " needs a number");
            if ((a == "--length" || a == "--tail") && d < 0) return Usage(a + " cannot be negative");
            if (a == "--length" && d > 3600) return Usage("--length is limited to 3600 seconds");
            if (a == "--tail" && d > 600) return Usage("--tail is limited to 600 seconds");
            if (a == "--rate" && (d < 22050 || d > 768000)) return Usage("--rate needs 22050 ... 768000");
            if (a == "--tempo" && (d < 1 || d > 999)) return Usage("--tempo needs 1 ... 999");
            // Whole numbers only: 64.5 fails the floor test, and the upper bound keeps the
            // conversion to int below exact.
            if (a == "--block" && (d < 1 || d > 65536 || d != std::floor(d))) return Usage("--block needs 1 ... 65536");
            if (a == "--length") length = d;
            if (a == "--tail") tail = d;
            if (a == "--rate") rate = d;
            if (a == "--tempo") tempo = d;
            if (a == "--block") block = int(d);
        } else if (!a.empty() && a[0] == '-') {
            return Usage("unknown option " + a);
        } else if (bundle.empty()) {
            bundle = a;
        } else {
            return Usage("more than one bundle given: " + a);
        }
    }
    if (bundle.empty()) return Usage("no bundle given");

    std::string error;
    WavData input;
    if (!inPath.empty() && !hostcommon::ReadWav(inPath, input, error)) return Fail(error);
    // --rate wins over the input file's own rate, and 44100 is used when there is neither. An
    // input at 48000 Hz is thus rendered at 48000 unless --rate says otherwise.
    const double sampleRate = rate > 0 ? rate : !inPath.empty() ? input.sampleRate : 44100.;
    // Only an input file's rate can fail here, since --rate was checked when it was read and 44100
    // is in range.
    if (sampleRate < 22050 || sampleRate > 768000)
        return Usage("the input's sample rate is outside 22050 ... 768000; give --rate");

    // Declared before the unit and therefore destroyed after it, on early returns too, so the
    // module object outlives the unit opened from it.
    Module module;
    if (!module.load(bundle, error)) return Fail(error);
    Unit unit;
    if (!unit.open(module, error)) return Fail(error);
    // Done before the unit is initialized, restored or changed, so that notifications from those
    // steps are recorded. The state check needs them as well, for its count of value events.
    if (events || checkState) unit.listen();
    unit.identifyHost("auhost", 1, 0);
    // The rate is set on both the input and the output scope, and before initialize, because an
    // Audio Unit sets up its processing for its stream settings at that point.
    for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output})
        unit.set(kAudioUnitProperty_SampleRate, sampleRate, scope);
    // A host initializes a unit before it uses it; a unit that refuses (its engine did not
    // load) ends the run with a failure.
    if (const OSStatus err = unit.initialize(); err != noErr)
        return Fail(std::string("initialising the unit failed: ") + ErrorName(err));

    // Comes before the parameters, so that a --param value replaces the one from the loaded state
    // instead of being overwritten by it.
    if (!loadState.empty()) {
        std::vector<uint8_t> bytes;
        if (!ReadState(loadState, bytes, error)) return Fail(error);
        if (!unit.restoreState(bytes, error)) return Fail(loadState + ": " + error);
        std::printf("state:    restored %zu bytes from %s\n", bytes.size(), loadState.c_str());
    }
    for (const auto& p : params) {
        const OSStatus err = unit.setParameter(p.first, kAudioUnitScope_Global, float(p.second));
        if (err != noErr) return Fail("cannot set parameter " + std::to_string(p.first) + ": " + ErrorName(err));
        // Read back from the unit, so the line shows the value it now reports and not merely the
        // one that was asked for.
        float now = 0;
        unit.getParameter(p.first, kAudioUnitScope_Global, now);
        std::printf("set:      param %u = %.6f\n", p.first, double(now));
    }
    if (info) PrintInfo(module, unit, sampleRate);
    if (events) PrintEvents(unit);

    // Follows --load-state and --param, so the saved image contains the effect of both. Either
    // option alone is enough to save and print the state.
    if (!saveState.empty() || checkState) {
        std::vector<uint8_t> first;
        if (!unit.saveState(first, error)) return Fail(error);
        PrintState(first);
        if (!saveState.empty()) {
            // Written before the check below, so the file is there to look at even if the check
            // fails.
            if (!WriteState(saveState, first, error)) return Fail(error);
            std::printf("state:    saved %zu bytes to %s\n", first.size(), saveState.c_str());
        }
        if (checkState) {
            std::vector<uint8_t> second;
            // Drops what was recorded earlier, so that the count below covers the restore alone.
            unit.events().clear();
            if (!unit.restoreState(first, error)) return Fail("state check: " + error);
            size_t values = 0;
            // Adds 1 for each event that starts with "value ". The count has to be taken before
            // PrintEvents, which empties the list.
            for (const std::string& e : unit.events()) values += e.compare(0, 6, "value ") == 0;
            if (events) PrintEvents(unit);
            if (!unit.saveState(second, error)) return Fail("state check: " + error);
            if (first != second) {
                // Finds the first byte that differs. If one image is merely the beginning of the
                // other, the loop stops at the shorter length: 100 and 104 bytes with the same
                // first 100 report byte 100.
                size_t at = 0;
                while (at < first.size() && at < second.size() && first[at] == second[at]) ++at;
                return Fail("state check: the restored state saves differently (" + std::to_string(first.size()) +
                            " and " + std::to_string(second.size()) + " bytes, first difference at byte " +
                            std::to_string(at) + ")");
            }
            std::printf("state:    check passed, %zu bytes identical after restore, %zu value events\n", first.size(),
                        values);
        }
    }

    // Set after the state was saved and checked, so the option does not influence those images,
    // but before the editor and the render, which both run with it.
    if (bypass) {
        const uint32_t one = 1;
        const OSStatus err = unit.set(kAudioUnitProperty_BypassEffect, one);
        if (err != noErr) return Fail(std::string("cannot bypass: ") + ErrorName(err));
        std::printf("bypass:   on\n");
    }
    if (editor) {
        EditorReport report;
        if (!RunEditor(module, unit, editorOptions, report, error)) return Fail(error);
        std::printf("editor:   \"%s\" %d x %d, %d run-loop registration%s (%d left after removal)\n",
                    report.description.c_str(), report.width, report.height, report.registrations,
                    report.registrations == 1 ? "" : "s", report.leftRegistrations);
        if (!editorOptions.screenshot.empty()) std::printf("wrote %s\n", editorOptions.screenshot.c_str());
    } else if (!editorOptions.screenshot.empty() || !editorOptions.xtest.empty()) {
        return Usage("--screenshot and --xtest need --editor");
    }
    // Without --out the run is complete here. Notes or an input that go unused earn a remark on
    // stderr, but the status stays 0. Events from the bypass and the editor are printed now; with
    // --out they wait until the render is done.
    if (outPath.empty()) {
        if (!inPath.empty() || !notes.empty()) std::fprintf(stderr, "auhost: nothing rendered without --out\n");
        if (events) PrintEvents(unit);
        return 0;
    }

    RenderSpec spec;
    spec.sampleRate = sampleRate;
    spec.blockSize = block;
    spec.tempo = tempo;
    spec.playing = !stopped;
    spec.notes = notes;
    // Points at main's own input, which has to stay alive and unchanged until render returns; a
    // null pointer stands for no host audio.
    spec.input = inPath.empty() ? nullptr : &input;
    double end = 0.;
    // The on time counts as well, so a note whose off lies earlier than its on still keeps its
    // start within the render.
    for (const Note& n : notes) end = std::max(end, std::max(n.on, n.off));
    if (spec.input) end = std::max(end, double(input.frames()) / sampleRate);
    // An explicit --length replaces both the computed end and the tail. Otherwise a note from 0 to
    // 1 s with the default tail gives 2 s, which is 88,200 frames at 44100 Hz.
    const double seconds = length >= 0 ? length : end + tail;
    spec.frames = int64_t(std::llround(seconds * sampleRate));
    // 2^27 is 134,217,728 frames; at 8 bytes per stereo float frame that is 1 GiB. The limit can
    // apply even to a length the option accepts: 3600 s at 48000 Hz is 172,800,000 frames.
    if (spec.frames > (int64_t(1) << 27)) return Usage("the render is too long for one WAV file (at most 2^27 frames)");
    RenderResult result;
    if (!unit.render(spec, result, error)) return Fail(error);
    // Printed before the WAV file is written, so the events come out even if writing fails.
    if (events) PrintEvents(unit);
    if (!hostcommon::WriteWavFloat(outPath, result.channels, sampleRate, error)) return Fail(error);
    std::printf("render:   %lld frames at %.0f Hz in %d calls of up to %d frames -> %s\n", (long long)spec.frames,
                sampleRate, result.renderCalls, block, outPath.c_str());
    // A warning only: the file has been written by now and the status stays 0.
    if (result.unwrittenSamples)
        std::printf("warning:  render left %lld output samples unwritten\n", (long long)result.unwrittenSamples);
    hostcommon::PrintChannelLevels(result.channels);
    return 0;
}
