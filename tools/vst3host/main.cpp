// vst3host: a command-line VST 3 test host. Loads a bundle, prints its factory, classes,
// busses and parameters, sets parameters, saves/restores/checks state, and renders notes and
// host audio through the plug-in to a 32-bit float WAV with per-channel peak and RMS.
#include "Vst3Host.h"

#include "AtomicFile.h"
#include "HostEditor.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace v3host;

namespace {

// Turns one command line into one pass over a plug-in, in a fixed order whatever the order of the
// options: load the module, create the object, restore state, set parameters, list, save or check
// state, run the editor, report host calls and programs, render. The helpers before main parse
// numbers, read and write files and format reports; main alone carries the data between them. Each
// step works on the same Plugin object, so it sees what the earlier steps left there. A step that
// fails ends the run at once through Fail or Usage, whose return values become the exit status.
const char* kUsage =
    "Usage: vst3host BUNDLE [options]\n"
    "\n"
    "Loads a VST 3 plug-in (a NAME.vst3 bundle folder, or the .so inside it), prints what it\n"
    "offers and, when asked, renders audio through it.\n"
    "\n"
    "What to show:\n"
    "  --list                  print the factory and its classes only, create nothing\n"
    "  --class N               use class N of the factory (default: the first \"Audio Module Class\")\n"
    "  --quiet                 do not list busses and parameters\n"
    "  --all-params            list hidden parameters too\n"
    "\n"
    "Parameters (applied in the order given, before rendering):\n"
    "  --param ID=VALUE        set parameter ID to the normalised VALUE (0 ... 1)\n"
    "  --param-text ID=TEXT    set parameter ID from its text form (e.g. --param-text 1=-6.0)\n"
    "\n"
    "State:\n"
    "  --load-state FILE       restore the plug-in's state from FILE first\n"
    "  --save-state FILE       write the plug-in's state to FILE (after the parameters)\n"
    "  --check-state           save, restore and save again; fail unless both saves are identical,\n"
    "                          or the only difference is parameters whose values the plug-in does\n"
    "                          not keep in its state (they are named; with their values set again\n"
    "                          the state must save identically)\n"
    "\n"
    "Rendering (only with --out):\n"
    "  --out FILE.wav          render the main output to a 32-bit float WAV file, as fast as it\n"
    "                          goes in process mode offline (a host's bounce)\n"
    "  --note SPEC             play a note: PITCH[:VELOCITY[:ON[:OFF]]]; repeatable\n"
    "                          PITCH 0 ... 127 or a name (C4 = 60, F#3, Bb2); VELOCITY 0 ... 1 or\n"
    "                          2 ... 127 (default 0.8); ON and OFF in seconds (default 0 and ON + 1)\n"
    "  --channel N             MIDI channel 1 ... 16 of the notes that follow (default 1)\n"
    "  --in FILE.wav           host audio for the main input (effects)\n"
    "  --sidechain FILE.wav    host audio for the second (side-chain) input\n"
    "  --length SECONDS        length of the render (default: the last note off or the input's\n"
    "                          end, plus the tail)\n"
    "  --tail SECONDS          time added after the last note or the input (default 1)\n"
    "  --rate HZ               sample rate (default: the input's, else 44100)\n"
    "  --block N               host block size in frames, 1 ... 65536 (default 256)\n"
    "  --tempo BPM             tempo in the process context (default 120)\n"
    "\n"
    "Editor (X11; under Xvfb: xvfb-run -a vst3host ...):\n"
    "  --editor                open the plug-in's editor view in a window of its own\n"
    "  --run TIME              run the host's loop with the editor open for TIME (2s, 500ms;\n"
    "                          default 1s)\n"
    "  --screenshot FILE.png   write the editor window as a PNG after the run\n"
    "  --key NAME              hand a key to the view's onKeyDown after the run and print whether\n"
    "                          the plug-in consumed it (X key names: Down, Return, Escape, a);\n"
    "                          repeatable\n"
    "  --xtest EVENT           play an XTest event into the window during the run; repeatable:\n"
    "                          click:X,Y rclick:X,Y mclick:X,Y alt-click:X,Y ctrl-click:X,Y\n"
    "                          dclick:X,Y move:X,Y drag:X,Y,X2,Y2 wheel-up:X,Y wheel-down:X,Y\n"
    "                          key:NAME wait:MS\n"
    "  --reattach              attach, run and remove the view twice\n"
    "  --audio                 while the editor runs, render the plug-in on an audio thread of its\n"
    "                          own as a host does: real-time process calls of --block frames at\n"
    "                          --rate, each one when its block is due, the --note notes played at\n"
    "                          their ON times and released at their OFF times when OFF is given\n"
    "                          (held until the run ends otherwise); stopped and joined before the\n"
    "                          view is removed. With --out what it rendered goes to that file\n"
    "                          (no render after the run)\n"
    "  --rate-change HZ@SECONDS  during the --audio render, SECONDS into the run, change the\n"
    "                          sample rate as a host does: audio thread stopped, setActive(false),\n"
    "                          setupProcessing at HZ, setActive(true), audio thread started again\n"
    "                          (notes not yet played follow); repeatable. --out then holds the\n"
    "                          parts one after another, each at its own rate\n"
    "\n"
    "What the plug-in told the host (printed after the editor, before rendering):\n"
    "  --host-calls            every call the plug-in made on the host's component handler and\n"
    "                          unit handler, in order (beginEdit, performEdit, endEdit,\n"
    "                          restartComponent, notifyProgramListChange, setDirty ...); without\n"
    "                          --editor the host's run loop (offered through the host context)\n"
    "                          turns for half a second first, so that what the plug-in tells the\n"
    "                          host after its calls arrives\n"
    "  --no-dirty              the host's handler does not offer IComponentHandler2 (setDirty)\n"
    "  --frame-run-loop        the host context offers no run loop: the plug-in finds the host's\n"
    "                          loop only through the editor's plug frame, as Ardour 7.3 offers it\n"
    "  --programs              the names of the programs of every program list, asked again\n"
    "\n"
    "Examples:\n"
    "  vst3host build/Tessivo.vst3\n"
    "  xvfb-run -a vst3host build/Tessivo.vst3 --editor --run 2s --screenshot editor.png\n"
    "  vst3host build/Tessivo.vst3 --note C4:100:0:1.5 --note E4:100:0.5:1.5 --out chord.wav\n"
    "  vst3host build/Tessivo.vst3 --in voice.wav --block 64 --param 3=0.25 --out fx.wav\n"
    "  xvfb-run -a vst3host build/Tessivo.vst3 --quiet --editor --xtest drag:22,52,22,90 --host-calls\n"
    "  xvfb-run -a vst3host build/Tessivo.vst3 --editor --audio --note C2 --run 3s --xtest drag:500,150,500,120\n"
    "  vst3host build/Tessivo.vst3 --param 1=0.7 --save-state a.state --check-state\n"
    "    (on \"Input Thru\" parameter 1 is an automation slot without a target, \"-\": Tessivo\n"
    "    does not keep its value in the state, and the check says so)\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 wrong usage.\n";

// Returns the status instead of exiting, so callers write "return Usage(...)" and the destructors
// of main's locals still run, which releases the plug-in and its library.
int Usage(const std::string& message)
{
    std::fprintf(stderr, "vst3host: %s\n(see vst3host --help)\n", message.c_str());
    return 2;
}

// The counterpart of Usage for a correct command line whose work failed: the same way of
// returning, but status 1 and no pointer to the help.
int Fail(const std::string& message)
{
    std::fprintf(stderr, "vst3host: %s\n", message.c_str());
    return 1;
}

// Largest state file read: far above any real state, far below what would exhaust memory.
const uint64_t kMaxStateBytes = uint64_t(256) << 20;

// Reads a whole regular file (opened without waiting on a FIFO; a device is refused).
bool ReadFile(const std::string& path, std::vector<uint8_t>& out, std::string& why)
{
    // The caller's buffer never keeps old content: it is emptied here and again after a failed
    // read, so a false result comes with an empty vector.
    out.clear();
    // O_NONBLOCK keeps open() from hanging on a FIFO that has no writer. The type check after
    // fstat then refuses the FIFO, and for a regular file the flag makes no difference.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st;
    bool ok = false;
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        // Only a regular file has an st_size that tells how many bytes to read, and the buffer
        // below is sized from it.
        why = "not a regular file";
    } else if ((uint64_t)st.st_size > kMaxStateBytes) {
        // The shift turns the byte limit back into the number shown: 268435456 >> 20 gives 256.
        why = "larger than " + std::to_string(kMaxStateBytes >> 20) + " MiB";
    } else {
        // The size is taken once. A file that grows meanwhile is read up to this size; one that
        // shrinks ends the loop early and counts as a read error. An empty file skips the loop and
        // succeeds with zero bytes.
        out.resize((size_t)st.st_size);
        size_t done = 0;
        while (done < out.size()) {
            ssize_t n = ::read(fd, out.data() + done, out.size() - done);
            // A signal that interrupts the read before any byte arrives is no error, so the same
            // range is asked for again. read() may also return fewer bytes than wanted, which is
            // why this is a loop.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += (size_t)n;
        }
        ok = done == out.size();
        if (!ok) why = "read error";
    }
    ::close(fd);
    if (!ok) out.clear();
    return ok;
}

// A new or regular file is replaced atomically; a device or FIFO is written into.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, std::string& why)
{
    // The three calls run in order and each only after the one before succeeded, so Commit is not
    // reached after a failed Write. On failure the reason comes from the file object.
    KAtomicFile file;
    if (file.Open(path.c_str(), KAtomicFile::kAllowStream) && file.Write(bytes.data(), bytes.size()) && file.Commit())
        return true;
    why = file.Problem();
    return false;
}

// The whole string must be one finite number. "0.5x" fails because end stops at the x, "inf",
// "nan" and an overflowing "1e999" fail isfinite, and the empty string needs its own test because
// end then points at its terminator. v is written even when the answer is false.
bool ParseDouble(const std::string& s, double& v)
{
    char* end = nullptr;
    v = std::strtod(s.c_str(), &end);
    return !s.empty() && end && *end == 0 && std::isfinite(v);
}

// Splits at the first '=', so "3=a=b" gives id 3 and the value "a=b". The value may be empty
// ("3="); whether that is acceptable is left to the caller. id and value are set only on success.
bool ParseIdValue(const std::string& s, uint32_t& id, std::string& value)
{
    size_t eq = s.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    std::string digits = s.substr(0, eq);
    // Ten digits are enough for any 32-bit id and can't overflow the 64-bit conversion below.
    // Allowing digits only also keeps out the signs and leading blanks that strtoull would accept.
    if (digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    unsigned long long v = std::strtoull(digits.c_str(), nullptr, 10);
    // Ten digits can still exceed 32 bits: 4294967295 passes, 4294967296 is refused rather than
    // cut down to id 0.
    if (v > 0xFFFFFFFFull) return false;
    id = (uint32_t)v;
    value = s.substr(eq + 1);
    return true;
}

// Expects exactly 16 bytes at id.
std::string Hex(const uint8_t* id)
{
    char buf[40];
    // Each call writes two digits and a terminator that the next call overwrites. The last one
    // ends at index 32, so 33 of the 40 bytes are used.
    for (int i = 0; i < 16; ++i) std::snprintf(buf + 2 * i, 3, "%02X", id[i]);
    return buf;
}

// The same 16 bytes as characters, for ids that were built from readable text. Bytes outside 32
// ... 126 become '.', so control codes never reach the terminal and the result is always 16
// characters long.
std::string Printable(const uint8_t* id)
{
    std::string s;
    for (int i = 0; i < 16; ++i) s += (id[i] >= 32 && id[i] < 127) ? (char)id[i] : '.';
    return s;
}

// An arrangement is a mask with one bit per speaker. Bits 0 and 1 are left and right, so 3 is
// stereo, and bit 19 alone is the mono speaker. Other masks are printed in hexadecimal, for
// example 0x3f.
std::string Arrangement(uint64_t arr)
{
    if (arr == 0) return "empty";
    if (arr == (1u << 19)) return "mono";
    if (arr == 3) return "stereo";
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", (unsigned long long)arr);
    return buf;
}

// Joins the names of the set bits with commas, in the order of the calls below: automate and list
// together give "automate,list". Bits without a name here are not shown, and "-" stands for no
// named bit, so the column is never blank.
std::string Flags(int32_t f)
{
    std::string s;
    auto add = [&](int32_t bit, const char* name) {
        if (f & bit) s += s.empty() ? name : std::string(",") + name;
    };
    add(V3_PARAM_CAN_AUTOMATE, "automate");
    add(V3_PARAM_READ_ONLY, "read-only");
    add(V3_PARAM_WRAP_AROUND, "wrap");
    add(V3_PARAM_IS_LIST, "list");
    add(V3_PARAM_IS_HIDDEN, "hidden");
    add(V3_PARAM_PROGRAM_CHANGE, "program-change");
    add(V3_PARAM_IS_BYPASS, "bypass");
    return s.empty() ? "-" : s;
}

void PrintFactory(const Module& m)
{
    const v3_factory_info& f = m.factoryInfo();
    std::printf("library:  %s\n", m.libraryPath().c_str());
    // The vendor, url and e-mail fields are fixed arrays that a plug-in may fill to the last byte
    // without a terminator. strnlen with each array's size bounds the precision, so printf doesn't
    // read past the field.
    std::printf("factory:  vendor \"%.*s\", url \"%.*s\", e-mail \"%.*s\", flags %d, version %d\n",
                (int)strnlen(f.vendor, 64), f.vendor, (int)strnlen(f.url, 256), f.url, (int)strnlen(f.email, 128),
                f.email, f.flags, m.factoryVersion());
    for (size_t i = 0; i < m.classes().size(); ++i) {
        const ClassInfo& c = m.classes()[i];
        std::printf("class %zu:  \"%s\" [%s] id %s \"%s\" cardinality %d\n", i, c.name.c_str(), c.category.c_str(),
                    Hex(c.cid).c_str(), Printable(c.cid).c_str(), c.cardinality);
        // Without the second factory version these strings are empty and the flags 0, which would
        // look like an answer from the plug-in, so the line is left out.
        if (c.hasInfo2)
            std::printf("          sub-categories \"%s\", vendor \"%s\", version \"%s\", sdk \"%s\", flags %u\n",
                        c.subCategories.c_str(), c.vendor.c_str(), c.version.c_str(), c.sdkVersion.c_str(),
                        c.classFlags);
    }
}

void PrintPlugin(const Plugin& p, bool allParams)
{
    std::printf("object:   %s\n",
                p.singleObject()     ? "single component (processor and controller in one)"
                    : p.controller() ? "component with separate controller"
                                     : "component without controller");
    // Indexed by the bus direction: V3_INPUT is 0 and V3_OUTPUT is 1. The blank after "in" keeps
    // the columns aligned.
    const char* dirs[2] = {"in ", "out"};
    for (int32_t type : {V3_AUDIO, V3_EVENT})
        for (int32_t dir : {V3_INPUT, V3_OUTPUT}) {
            std::vector<BusDesc> bs = p.busses(type, dir);
            for (size_t i = 0; i < bs.size(); ++i) {
                const BusDesc& b = bs[i];
                // The temporary string made for the arrangement lives until the end of this whole
                // printf statement, so its c_str() is still valid when it is printed. Event busses
                // have no arrangement and get an empty string instead.
                std::printf(
                    "bus:      %s %s %zu \"%s\" %d ch%s%s%s%s\n", type == V3_AUDIO ? "audio" : "event", dirs[dir], i,
                    b.name.c_str(), b.channels, type == V3_AUDIO ? (" " + Arrangement(b.arrangement)).c_str() : "",
                    b.busType == V3_AUX ? " aux" : " main", (b.flags & V3_DEFAULT_ACTIVE) ? " default-active" : "",
                    (b.flags & V3_IS_CONTROL_VOLTAGE) ? " cv" : "");
            }
        }
    std::vector<ParamDesc> ps = p.parameters();
    size_t hidden = 0;
    for (const ParamDesc& d : ps) {
        // hidden counts only the parameters skipped here, so with --all-params it stays 0 even if
        // hidden ones were listed.
        if ((d.info.flags & V3_PARAM_IS_HIDDEN) && !allParams) {
            ++hidden;
            continue;
        }
        // The value is read once, and the text beside it is asked for that same number, so the two
        // columns belong together.
        double v = p.paramValue(d.info.param_id);
        std::printf("param %u: \"%s\"%s%s value %.6f = \"%s\" default %.6f steps %d unit %d flags %s\n",
                    d.info.param_id, d.title.c_str(), d.units.empty() ? "" : " in ", d.units.c_str(), v,
                    p.paramString(d.info.param_id, v).c_str(), d.info.default_normalised_value, d.info.step_count,
                    d.info.unit_id, Flags(d.info.flags).c_str());
    }
    // The first number is the total, skipped parameters included: 40 parameters of which 5 were
    // skipped print as "40 (5 hidden, --all-params lists them)".
    std::printf("params:   %zu (%zu hidden%s)\n", ps.size(), hidden,
                allParams || !hidden ? "" : ", --all-params lists them");
}

// One --param or --param-text option, kept as text until the plug-in exists, since only the
// plug-in can turn a text form into a normalised value. Both kinds share one list so that they are
// applied in the order given.
struct ParamOp {
    uint32_t id;
    bool text;
    std::string value;
};

// First byte at which two states differ, as text.
std::string Difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    // Counts from 0. If one state is the beginning of the other, the loop stops at the shorter
    // length: 10 and 12 bytes with the same first 10 report byte 10.
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    return std::to_string(a.size()) + " and " + std::to_string(b.size()) + " bytes, first difference at byte " +
        std::to_string(at);
}

// The state check: the saved state is restored and saved again. A plug-in may by design keep
// some parameter values out of its state (Tessivo does not keep the value of an automation slot
// that has no target, titled "-"): the parameters whose values the restore changed are named,
// and when setting them back to their values makes the state save exactly as before, the check
// passes; any other difference fails it.
int CheckState(Plugin& plugin, const std::vector<uint8_t>& first)
{
    std::string error;
    // The descriptions and values are taken before setState, because the restore may change the
    // values. before runs parallel to params, and both are indexed by i below.
    const std::vector<ParamDesc> params = plugin.parameters();
    std::vector<double> before;
    for (const ParamDesc& d : params) before.push_back(plugin.paramValue(d.info.param_id));
    std::vector<uint8_t> second;
    if (!plugin.setState(first, error)) return Fail("state check: " + error);
    if (!plugin.getState(second, error)) return Fail("state check: " + error);
    if (first == second) {
        std::printf("state:    check passed, %zu bytes identical after restore\n", first.size());
        return 0;
    }
    // Indices into params, not parameter ids, so that the title and the old value can be found
    // with the same number.
    std::vector<size_t> dropped;
    for (size_t i = 0; i < params.size(); ++i) {
        const double after = plugin.paramValue(params[i].info.param_id);
        // The tolerance keeps rounding in the plug-in's own conversions from counting as a lost
        // value. A parameter that goes from 0.7 to 0 is listed; one that moves by 1e-12 is not.
        if (std::fabs(after - before[i]) > 1e-9) {
            dropped.push_back(i);
            std::printf("state:    the restore did not keep param %u \"%s\" (%.6f before, %.6f after)\n",
                        params[i].info.param_id, params[i].title.c_str(), before[i], after);
        }
    }
    // No parameter value moved, yet the bytes differ, so there is nothing to set back that could
    // explain the difference.
    if (dropped.empty())
        return Fail("state check: the restored state saves differently (" + Difference(first, second) + ")");
    // Besides undoing the loss for the third save, this leaves the plug-in with its earlier values
    // for the editor and the render that may follow in main.
    for (size_t i : dropped) plugin.setParameter(params[i].info.param_id, before[i]);
    std::vector<uint8_t> third;
    if (!plugin.getState(third, error)) return Fail("state check: " + error);
    // Compared with first, not second: the point is to get back the state from before the restore.
    if (third != first)
        return Fail("state check: the restored state saves differently, also with the values above set again (" +
                    Difference(first, third) + ")");
    std::printf("state:    check passed: only the value%s above %s not restored; set again, the state saves the "
                "same %zu bytes\n",
                dropped.size() > 1 ? "s" : "", dropped.size() > 1 ? "were" : "was", first.size());
    return 0;
}

}   // namespace

int main(int argc, char** argv)
{
    // Each report line reaches a pipe as it is printed: a reader keeps what was reported even when
    // the process dies after its work (a sanitizer's scan at exit, a plug-in's destructor).
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Without arguments the help goes to stderr with status 2, whereas --help prints it to stdout
    // and succeeds.
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string bundle;
    bool list = false, quiet = false, allParams = false, checkState = false;
    // Negative means that no --class was given; findClass then picks the first audio class.
    int classIndex = -1;
    std::vector<ParamOp> paramOps;
    std::string loadState, saveState, outPath, inPath, sidePath;
    std::vector<Note> notes;
    // Counted from 0 here, while the option counts from 1.
    int channel = 0;
    // length below 0 and rate 0 mean "not given"; the parser refuses such values from the user, so
    // they can't be mistaken for a choice.
    double length = -1., tail = 1., rate = 0., tempo = 120.;
    int block = 256;
    bool editor = false, audio = false;
    EditorOptions editorOptions;
    bool hostCalls = false, programs = false, noDirty = false, frameRunLoop = false;

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the option's value and moves i past it, so the loop doesn't
        // see it as an option. The value is used as it stands even if it begins with '-', which
        // lets "--param-text 1=..." style values, file names and negative numbers through to their
        // own checks.
        auto value = [&](std::string& out) -> bool {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--list") {
            list = true;
        } else if (a == "--quiet") {
            quiet = true;
        } else if (a == "--all-params") {
            allParams = true;
        } else if (a == "--check-state") {
            checkState = true;
        } else if (a == "--class") {
            double d;
            // The comparison with floor refuses fractions. The upper limit is unknown until the
            // module is loaded, so it is checked there.
            if (!value(v) || !ParseDouble(v, d) || d < 0 || d != std::floor(d))
                return Usage("--class needs a class index");
            classIndex = (int)d;
        } else if (a == "--param" || a == "--param-text") {
            ParamOp op;
            op.text = a == "--param-text";
            if (!value(v) || !ParseIdValue(v, op.id, op.value)) return Usage(a + " needs ID=VALUE");
            double d;
            // Only numeric values can be judged now; a text form is left to paramFromString after
            // the plug-in has been created.
            if (!op.text && (!ParseDouble(op.value, d) || d < 0. || d > 1.))
                return Usage("--param value must be a number 0 ... 1: " + v);
            paramOps.push_back(op);
        } else if (a == "--load-state") {
            if (!value(loadState)) return Usage("--load-state needs a file");
        } else if (a == "--save-state") {
            if (!value(saveState)) return Usage("--save-state needs a file");
        } else if (a == "--out") {
            if (!value(outPath)) return Usage("--out needs a file");
        } else if (a == "--in") {
            if (!value(inPath)) return Usage("--in needs a file");
        } else if (a == "--sidechain") {
            if (!value(sidePath)) return Usage("--sidechain needs a file");
        } else if (a == "--note") {
            Note n;
            std::string error;
            if (!value(v)) return Usage("--note needs PITCH[:VELOCITY[:ON[:OFF]]]");
            if (!ParseNote(v, n, error)) return Usage(error);
            // The channel in force at this point is copied into the note, so --channel acts only
            // on later notes: "--note C4 --channel 2 --note E4" puts C4 on channel 0 and E4 on
            // channel 1.
            n.channel = channel;
            notes.push_back(n);
        } else if (a == "--channel") {
            double d;
            if (!value(v) || !ParseDouble(v, d) || d < 1 || d > 16 || d != std::floor(d))
                return Usage("--channel needs 1 ... 16");
            channel = (int)d - 1;
        } else if (a == "--length" || a == "--tail" || a == "--rate" || a == "--tempo" || a == "--block") {
            double d;
            // One conversion serves all five options. It lets no NaN or infinity through, so the
            // range comparisons below decide every case.
            if (!value(v) || !ParseDouble(v, d)) return Usage(a + " needs a number");
            if (a == "--length") length = d;
            if (a == "--tail") tail = d;
            if (a == "--rate") rate = d;
            if (a == "--tempo") tempo = d;
            if (a == "--block") {
                if (d < 1 || d > 65536 || d != std::floor(d)) return Usage("--block needs 1 ... 65536");
                block = (int)d;
            }
            if ((a == "--length" || a == "--tail") && d < 0) return Usage(a + " cannot be negative");
            if (a == "--length" && d > 3600) return Usage("--length is limited to 3600 seconds");
            if (a == "--tail" && d > 600) return Usage("--tail is limited to 600 seconds");
            if (a == "--rate" && (d < 8000 || d > 768000)) return Usage("--rate needs 8000 ... 768000");
            if (a == "--tempo" && (d < 1 || d > 999)) return Usage("--tempo needs 1 ... 999");
        } else if (a == "--editor") {
            editor = true;
        } else if (a == "--run") {
            if (!value(v)) return Usage("--run needs a time (2s, 500ms)");
            std::string why;
            if (!hostcommon::X11EditorHost::parseRunTime(v, editorOptions.runSeconds, why)) return Usage(why);
        } else if (a == "--screenshot") {
            if (!value(editorOptions.screenshot)) return Usage("--screenshot needs a file");
        } else if (a == "--key") {
            if (!value(v)) return Usage("--key needs a key name");
            editorOptions.keys.push_back(v);
        } else if (a == "--xtest") {
            if (!value(v)) return Usage("--xtest needs an event");
            std::string why;
            // The event is only tested here and stored as text, so a mistyped one is refused
            // before any plug-in code runs.
            if (!hostcommon::X11EditorHost::parseEvent(v, why)) return Usage(why);
            editorOptions.xtest.push_back(v);
        } else if (a == "--audio") {
            audio = true;
        } else if (a == "--rate-change") {
            RateChange c;
            std::string why;
            // If the value is missing, ParseRateChange never runs and why stays empty, which
            // selects the general message.
            if (!value(v) || !ParseRateChange(v, c, why)) return Usage(why.empty() ? a + " needs HZ@SECONDS" : why);
            editorOptions.rateChanges.push_back(c);
        } else if (a == "--reattach") {
            editorOptions.attachTimes = 2;
        } else if (a == "--host-calls") {
            hostCalls = true;
        } else if (a == "--no-dirty") {
            noDirty = true;
        } else if (a == "--frame-run-loop") {
            frameRunLoop = true;
        } else if (a == "--programs") {
            programs = true;
        } else if (!a.empty() && a[0] == '-') {
            return Usage("unknown option " + a);
        } else if (bundle.empty()) {
            bundle = a;
        } else {
            return Usage("more than one bundle given: " + a);
        }
    }
    if (bundle.empty()) return Usage("no bundle given");

    // Declared before plugin, so it is destroyed after it on every return path. The plug-in's code
    // must still be loaded while its objects are being released.
    Module module;
    std::string error;
    if (!module.load(bundle, error)) return Fail(error);
    PrintFactory(module);
    // Leaves before any object is created, so --list also works for a module whose classes can't
    // be initialised.
    if (list) return 0;

    if (classIndex < 0) classIndex = module.findClass();
    // Covers both a factory without an audio class (findClass gave −1) and a --class number past
    // the end of the list.
    if (classIndex < 0 || classIndex >= (int)module.classes().size()) return Fail("no audio module class to create");
    Plugin plugin;
    // Both switches are set before create, since a plug-in may query the host's interfaces as
    // early as its initialisation.
    plugin.handler()->answerHandler2 = !noDirty;
    plugin.application()->offerRunLoop = !frameRunLoop;
    if (!plugin.create(module, classIndex, error)) return Fail(error);

    // The state comes before the parameters, so --param values override what the file restored.
    if (!loadState.empty()) {
        std::vector<uint8_t> bytes;
        if (!ReadFile(loadState, bytes, error)) return Fail("cannot read " + loadState + ": " + error);
        if (!plugin.setState(bytes, error)) return Fail(loadState + ": " + error);
        std::printf("state:    restored %zu bytes from %s\n", bytes.size(), loadState.c_str());
    }
    for (const ParamOp& op : paramOps) {
        double value;
        if (op.text) {
            if (!plugin.paramFromString(op.id, op.value, value))
                return Fail("parameter " + std::to_string(op.id) + " does not read \"" + op.value + "\"");
        } else {
            // The result needs no test: the parser accepted this very string as a number 0 ... 1.
            ParseDouble(op.value, value);
        }
        if (!plugin.setParameter(op.id, value)) return Fail("cannot set parameter " + std::to_string(op.id));
        std::printf("set:      param %u = %.6f (\"%s\")\n", op.id, value, plugin.paramString(op.id, value).c_str());
    }
    // Printed after the state and the parameters were applied, so the list shows the values in
    // force.
    if (!quiet) PrintPlugin(plugin, allParams);

    // One save serves both options, so --check-state compares against the same bytes that
    // --save-state wrote.
    if (!saveState.empty() || checkState) {
        std::vector<uint8_t> first;
        if (!plugin.getState(first, error)) return Fail(error);
        if (!saveState.empty()) {
            if (!WriteFile(saveState, first, error)) return Fail("cannot write " + saveState + ": " + error);
            std::printf("state:    saved %zu bytes to %s\n", first.size(), saveState.c_str());
        }
        if (checkState) {
            int status = CheckState(plugin, first);
            if (status) return status;
        }
    }

    if (audio && !editor) return Usage("--audio needs --editor");
    if (!editorOptions.rateChanges.empty() && !audio) return Usage("--rate-change needs --audio");
    if (audio && (!inPath.empty() || !sidePath.empty()))
        return Usage("--audio plays notes only, no --in or --sidechain");
    // Filled in every case but handed to the editor only with --audio. editorOptions keeps a
    // pointer to it, so it must outlive RunEditor. frames stays 0 because a real-time render ends
    // when it is stopped.
    RenderSpec live;
    live.sampleRate = rate > 0 ? rate : 44100.;
    live.blockSize = block;
    live.tempo = tempo;
    live.notes = notes;
    live.realtime = true;
    live.keepOutput = !outPath.empty();
    if (audio) editorOptions.audio = &live;
    RenderResult liveResult;
    if (editor) {
        EditorReport report;
        if (!RunEditor(plugin, editorOptions, report, error)) return Fail(error);
        // Copied out because report ends with this block, while --out needs the samples further
        // down.
        liveResult = report.audio;
        std::printf("editor:   %d x %d, %d resize request%s, %d run-loop registration%s (%d left after removal)\n",
                    report.width, report.height, report.resizeCalls, report.resizeCalls == 1 ? "" : "s",
                    report.registrations, report.registrations == 1 ? "" : "s", report.leftRegistrations);
        std::printf("loop:     %d timer calls, longest call %.0f ms\n", report.timerCalls, report.longestCallMs);
        for (const auto& k : report.keys)
            std::printf("key:      %s %s\n", k.first.c_str(), k.second ? "consumed" : "not consumed");
        for (const std::string& k : report.forwardedKeys) std::printf("passed:   %s to the host window\n", k.c_str());
        if (audio)
            std::printf("audio:    %d real-time process calls of %d frames at %.0f Hz (%lld frames)%s\n",
                        report.audio.processCalls, block, live.sampleRate, (long long)report.audio.frames,
                        report.audio.unwrittenSamples ? ", output samples left unwritten" : "");
        if (!editorOptions.screenshot.empty()) std::printf("wrote %s\n", editorOptions.screenshot.c_str());
    } else if (!editorOptions.screenshot.empty() || !editorOptions.keys.empty() || !editorOptions.xtest.empty()) {
        return Usage("--screenshot, --key and --xtest need --editor");
    }
    // Stands after the editor run, so the records include the calls made while the editor was
    // open, along with those from creation, state and parameters.
    if (hostCalls) {
        // The host's UI thread turns its run loop a moment, as a host does between its calls.
        if (!editor) plugin.application()->loop.run(0.5);
        for (const HandlerRecord& r : plugin.handler()->records) std::printf("host:     %s\n", Describe(r).c_str());
        std::printf("host:     %zu call%s\n", plugin.handler()->records.size(),
                    plugin.handler()->records.size() == 1 ? "" : "s");
    }
    if (programs)
        for (const Plugin::ProgramName& p : plugin.programNames())
            std::printf("program:  list %d, %d \"%s\"\n", p.list, p.index, p.name.c_str());

    // With --audio the file gets what was played during the editor run, and main ends here without
    // an offline render.
    if (audio && !outPath.empty()) {
        const RenderResult& played = liveResult;
        if (played.channels.empty()) return Fail("the plug-in has no audio output");
        if (!WriteWavFloat(outPath, played.channels, live.sampleRate, error)) return Fail(error);
        std::printf("render:   %lld frames at %.0f Hz played in real time -> %s\n", (long long)played.frames,
                    live.sampleRate, outPath.c_str());
        hostcommon::PrintChannelLevels(played.channels);
        return 0;
    }
    if (outPath.empty()) {
        // Notes given with --audio were already played, so only unused inputs or notes bring this
        // message. It is a remark, and the status stays 0.
        if (!inPath.empty() || !sidePath.empty() || (!notes.empty() && !audio))
            std::fprintf(stderr, "vst3host: nothing rendered without --out\n");
        return 0;
    }

    // The inputs' formats and lengths first; their samples only as far as the render goes.
    WavData input, side;
    // The frame counts describe the whole files. They come from a first read limited to 0 frames
    // and are needed to work out the length before any samples are loaded.
    size_t inFrames = 0, sideFrames = 0;
    if (!inPath.empty() && !ReadWav(inPath, input, error, 0, &inFrames)) return Fail(error);
    if (!sidePath.empty() && !ReadWav(sidePath, side, error, 0, &sideFrames)) return Fail(error);
    RenderSpec spec;
    // An explicit --rate wins, then the main input's own rate, then 44100. The side-chain file's
    // rate has no say.
    spec.sampleRate = rate > 0 ? rate : !inPath.empty() ? input.sampleRate : 44100.;
    if (!inPath.empty() && input.sampleRate != spec.sampleRate)
        std::fprintf(stderr, "vst3host: warning: %s is at %.0f Hz, rendering at %.0f Hz without resampling\n",
                     inPath.c_str(), input.sampleRate, spec.sampleRate);
    spec.blockSize = block;
    spec.tempo = tempo;
    spec.notes = notes;
    spec.input = inPath.empty() ? nullptr : &input;
    spec.sidechain = sidePath.empty() ? nullptr : &side;
    // The end of the material in seconds. Notes at 0 ... 1.5 and 0.5 ... 1.5 with the default tail
    // give 2.5 s, or 110250 frames at 44100 Hz.
    double end = 0.;
    for (const Note& n : notes) end = std::max(end, std::max(n.on, n.off));
    // Divided by the render rate, not the file's, because the samples aren't resampled: 96000
    // frames recorded at 48000 Hz last about 2.18 s when rendered at 44100 Hz.
    if (spec.input) end = std::max(end, (double)inFrames / spec.sampleRate);
    if (spec.sidechain) end = std::max(end, (double)sideFrames / spec.sampleRate);
    // A given --length replaces the sum altogether, tail included, and may also cut the material
    // short.
    double seconds = length >= 0 ? length : end + tail;
    spec.frames = (int64_t)std::llround(seconds * spec.sampleRate);
    // 2^27 is 134217728 frames, about 3043 s at 44100 Hz, so a --length within its own limit of
    // 3600 can still be refused here. The test comes before the samples are read, which avoids
    // loading them for nothing.
    if (spec.frames > ((int64_t)1 << 27)) return Usage("the render is too long for one WAV file (at most 2^27 frames)");
    // The second read fills the same objects that spec.input and spec.sidechain already point to,
    // with no more frames than the render will use.
    if (!inPath.empty() && !ReadWav(inPath, input, error, (size_t)spec.frames)) return Fail(error);
    if (!sidePath.empty() && !ReadWav(sidePath, side, error, (size_t)spec.frames)) return Fail(error);

    RenderResult result;
    if (!plugin.render(spec, result, error)) return Fail(error);
    // Processing ends before the results are looked at, so the later error returns leave the
    // plug-in stopped as well.
    plugin.stop();
    if (result.channels.empty()) return Fail("the plug-in has no audio output");
    if (!WriteWavFloat(outPath, result.channels, spec.sampleRate, error)) return Fail(error);
    std::printf("render:   %lld frames at %.0f Hz in %d calls of up to %d frames -> %s\n", (long long)result.frames,
                spec.sampleRate, result.processCalls, block, outPath.c_str());
    // Samples that still held the marker after process are reported, but the file is already
    // written and the exit status stays 0.
    if (result.unwrittenSamples)
        std::printf("warning:  process left %lld output samples unwritten\n", (long long)result.unwrittenSamples);
    hostcommon::PrintChannelLevels(result.channels);
    return 0;
}
