/*
 * Turns the command line into a HostOptions: ParseHostArguments walks the arguments once, checks
 * each value against its range and stops at the first error with a message. Small parsers for
 * numbers, times, notes and test signals do the checking, and the MIDI options all end in
 * AddEvent, which appends to one event list. Times keep their unit while parsing, because the
 * sample rate may still change. ResolveHostEvents must therefore run after the rate is final; it
 * turns the times into frames and sorts the events.
 */
#include "HostOptions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// A whole decimal (or 0x hexadecimal) integer within [lo, hi].
bool ParseInt(const std::string& text, long lo, long hi, long* out)
{
    // *out is written only on success, so callers can pass a field that already holds its default.
    if (text.empty()) return false;
    const char* s = text.c_str();
    char* end = nullptr;
    errno = 0;
    // The base is chosen here instead of by strtol's base 0, which would read a leading zero as
    // octal: "010" is 10, and "0x10" is 16.
    const bool hex = s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const char* digits = hex ? s + 2 : s;
    // strtol takes a sign itself, so without this test "0x-5" would pass as a number.
    if (hex && (*digits == '-' || *digits == '+')) return false;
    const long v = std::strtol(digits, &end, hex ? 16 : 10);
    // Overflow shows only in errno, which is why it is cleared before the call. end == digits
    // catches text without digits, such as a bare "0x", and *end catches anything left over, as in
    // "12a".
    if (errno != 0 || end == digits || *end != 0 || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// A finite decimal number within [lo, hi].
bool ParseReal(const std::string& text, double lo, double hi, double* out)
{
    if (text.empty()) return false;
    const char* s = text.c_str();
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(s, &end);
    // strtod also accepts "inf" and "nan". The isfinite test is needed for NaN above all, since
    // both range comparisons are false for it.
    if (errno != 0 || end == s || *end != 0 || !std::isfinite(v) || v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Frames ("22050"), seconds ("0.5s") or milliseconds ("250ms"); never negative.
bool ParseTime(const std::string& text, HostTime* out)
{
    std::string number = text;
    double scale = 1.0;
    bool seconds = false;
    // "ms" has to be tried before "s", as it ends in the same letter; otherwise "250ms" would
    // leave "250m" and fail. A bare "ms" or "s" ends up at a number parser with text it refuses.
    if (number.size() > 2 && number.compare(number.size() - 2, 2, "ms") == 0) {
        number.resize(number.size() - 2);
        scale = 0.001;
        seconds = true;
    } else if (number.size() > 1 && number.back() == 's') {
        number.pop_back();
        seconds = true;
    }
    double v = 0.0;
    if (seconds) {
        // The limit is divided by the scale so that the number is checked in the unit it was
        // written in. "250ms" is read as 250 and stored as 0.25 seconds.
        if (!ParseReal(number, 0.0, double(kHostMaxSeconds) / scale, &v)) return false;
        out->value = v * scale;
    } else {
        long frames = 0;
        // Without a suffix the text must be a whole number of frames, so "0.5" is refused. The
        // bound uses the highest sample rate because the real one may not be known yet;
        // ResolveHostEvents checks events again with the real rate.
        if (!ParseInt(number, 0, long(kHostMaxSeconds) * kHostMaxSampleRate, &frames)) return false;
        out->value = double(frames);
    }
    out->seconds = seconds;
    return true;
}

// Splits "a@b" at the last '@'.
bool SplitAt(const std::string& text, std::string* what, std::string* when)
{
    // Either half may come out empty, as with "69@"; the parsers that receive the halves refuse
    // empty text.
    const size_t at = text.rfind('@');
    if (at == std::string::npos) return false;
    *what = text.substr(0, at);
    *when = text.substr(at + 1);
    return true;
}

// The result has at least one part, and empty fields are kept: "7," gives "7" and "". Callers can
// thus read parts[0] without a check, and a missing number fails in its own parser.
std::vector<std::string> SplitComma(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return parts;
}

// All MIDI options add their events here, so the limit on their number is checked in one place. A
// refused event leaves the list as it was.
bool AddEvent(HostOptions* o, const HostTime& at, int status, int d1, int d2, std::string* error)
{
    if (int(o->events.size()) >= kHostMaxEvents) {
        *error = "too many events (at most " + std::to_string(int(kHostMaxEvents)) + ")";
        return false;
    }
    HostEvent e;
    e.at = at;
    // The status byte is split into the message type in the high four bits and the channel in the
    // low four: 0x93 becomes 0x90 and 3.
    if (!AudioUnitMessage(status & 0xF0, status & 0x0F, d1, d2, &e.msg)) {
        *error = "not a channel message the shells pass on (program changes and system messages are not)";
        return false;
    }
    // The position on the command line is recorded before the event is added, so the first one
    // gets 0.
    e.order = int(o->events.size());
    o->events.push_back(e);
    return true;
}

// Takes the argument apart from the outside in: "69@0:22050,100" splits at '@', then loses ",100"
// as the velocity, and "0:22050" gives the on and off times. One argument adds one event, or two
// when an off time is given.
bool ParseNote(HostOptions* o, const std::string& arg, std::string* error)
{
    std::string what, when;
    if (!SplitAt(arg, &what, &when)) {
        *error = "--note wants NOTE@ON[:OFF][,VELOCITY], e.g. 69@0:22050,100";
        return false;
    }
    const int note = ParseHostNoteName(what.c_str());
    if (note < 0) {
        *error = "--note: '" + what + "' is not a note (0..127 or a name such as A4, C#3, Eb-1)";
        return false;
    }
    long velocity = 100;
    const size_t comma = when.find(',');
    if (comma != std::string::npos) {
        // Velocity 0 is excluded because MIDI treats a note-on with velocity 0 as a note-off.
        if (!ParseInt(when.substr(comma + 1), 1, 127, &velocity)) {
            *error = "--note: velocity '" + when.substr(comma + 1) + "' is not 1..127";
            return false;
        }
        when.resize(comma);
    }
    std::string onText = when, offText;
    const size_t colon = when.find(':');
    if (colon != std::string::npos) {
        onText = when.substr(0, colon);
        offText = when.substr(colon + 1);
    }
    HostTime on, off;
    // The colon is tested again so that "0:" fails for its empty off time instead of passing as a
    // note without one.
    if (!ParseTime(onText, &on) || (colon != std::string::npos && !ParseTime(offText, &off))) {
        *error = "--note: '" + when + "' is not ON[:OFF] (frames, or seconds with s or ms)";
        return false;
    }
    // The channel is the one in force at this point of the command line, so --channel affects only
    // the --note, --cc and --bend options after it. The note-on goes in before the note-off, and
    // the stable sort keeps that order if both fall on the same frame.
    if (!AddEvent(o, on, 0x90 | o->channel, note, int(velocity), error)) return false;
    if (colon != std::string::npos && !AddEvent(o, off, 0x80 | o->channel, note, 0, error)) return false;
    return true;
}

bool ParseController(HostOptions* o, const std::string& arg, std::string* error)
{
    std::string what, when;
    HostTime at;
    long ctl = 0, val = 0;
    std::vector<std::string> parts;
    if (SplitAt(arg, &what, &when)) parts = SplitComma(what);
    // Without an '@' parts stays empty, so the size test must come first; it guards the indexing
    // that follows.
    if (parts.size() != 2 || !ParseInt(parts[0], 0, 127, &ctl) || !ParseInt(parts[1], 0, 127, &val) ||
        !ParseTime(when, &at)) {
        *error = "--cc wants CONTROLLER,VALUE@TIME with both numbers 0..127, e.g. 7,100@0";
        return false;
    }
    return AddEvent(o, at, 0xB0 | o->channel, int(ctl), int(val), error);
}

bool ParseBend(HostOptions* o, const std::string& arg, std::string* error)
{
    std::string what, when;
    HostTime at;
    long bend = 0;
    if (!SplitAt(arg, &what, &when) || !ParseInt(what, -8192, 8191, &bend) || !ParseTime(when, &at)) {
        *error = "--bend wants VALUE@TIME with VALUE -8192..8191 (0 is the centre), e.g. 4096@1s";
        return false;
    }
    // MIDI sends a bend as an unsigned 14-bit number, low seven bits first, with the centre at
    // 8192. A bend of 4096 becomes 12288, sent as 0 and 96; a bend of 0 is sent as 0 and 64.
    const int word = int(bend) + 8192;
    return AddEvent(o, at, 0xE0 | o->channel, word & 0x7F, word >> 7, error);
}

// The status byte carries its own channel, so --channel has no effect here. Both data bytes must
// be written out even for a message that uses one, as the 0 in the example of the error text
// shows.
bool ParseRaw(HostOptions* o, const std::string& arg, std::string* error)
{
    std::string what, when;
    HostTime at;
    long status = 0, d1 = 0, d2 = 0;
    std::vector<std::string> parts;
    if (SplitAt(arg, &what, &when)) parts = SplitComma(what);
    if (parts.size() != 3 || !ParseInt(parts[0], 0x80, 0xEF, &status) || !ParseInt(parts[1], 0, 127, &d1) ||
        !ParseInt(parts[2], 0, 127, &d2) || !ParseTime(when, &at)) {
        *error = "--midi wants STATUS,DATA1,DATA2@TIME with STATUS 0x80..0xEF and data 0..127, e.g. 0xD0,64,0@100";
        return false;
    }
    return AddEvent(o, at, int(status), int(d1), int(d2), error);
}

// impulse[@F] | sine:HZ[,A] | noise[,A] | ramp | dc:L
bool ParseSignal(const std::string& text, HostSignal* out)
{
    // Filled as a local copy and handed over only at the end, so a refused text leaves *out
    // unchanged.
    HostSignal s;
    const size_t colon = text.find(':');
    // The word ends at the first of ':', '@' and ',', and the separator stays at the front of
    // rest, where each kind checks for its own. "sine:440,0.5" gives "sine" and ":440,0.5", while
    // "impulse:5" is refused for having the wrong separator. With no separator at all, min yields
    // npos and the word is the whole text.
    const std::string word = text.substr(0, std::min(colon, text.find_first_of("@,")));
    const std::string rest = text.substr(word.size());
    if (word == "impulse") {
        s.kind = kSignalImpulse;
        if (!rest.empty() && (rest[0] != '@' || !ParseTime(rest.substr(1), &s.at))) return false;
    } else if (word == "sine") {
        s.kind = kSignalSine;
        if (rest.empty() || rest[0] != ':') return false;
        const std::vector<std::string> parts = SplitComma(rest.substr(1));
        // The frequency is held against half the highest sample rate, not half the rate in use,
        // which a later option may still set. An amplitude that is left out keeps the default of
        // HostSignal.
        if (parts.size() > 2 || !ParseReal(parts[0], 0.0, kHostMaxSampleRate / 2, &s.frequency) ||
            (parts.size() == 2 && !ParseReal(parts[1], 0.0, 16.0, &s.amplitude)))
            return false;
    } else if (word == "noise") {
        s.kind = kSignalNoise;
        if (!rest.empty() && (rest[0] != ',' || !ParseReal(rest.substr(1), 0.0, 16.0, &s.amplitude))) return false;
    } else if (word == "ramp") {
        s.kind = kSignalRamp;
        if (!rest.empty()) return false;
    } else if (word == "dc") {
        s.kind = kSignalDc;
        // A level may be negative, unlike the amplitudes above, and it must be given.
        if (rest.empty() || rest[0] != ':' || !ParseReal(rest.substr(1), -16.0, 16.0, &s.amplitude)) return false;
    } else {
        return false;
    }
    *out = s;
    return true;
}

}   // namespace

// Converts to whole frames, rounding halves up: 0.5 s at 44100 Hz is frame 22050, and 1 ms is
// 44.1, so frame 44. The rate has no effect on a time given in frames. Zero, negative values and
// NaN give 0.
int64_t HostTime::Frames(double sampleRate) const
{
    const double frames = seconds ? value * sampleRate : value;
    if (!(frames > 0.0)) return 0;
    return int64_t(std::floor(frames + 0.5));
}

// Accepts a plain number or a letter, an optional # or b, and an octave; -1 means the text is
// neither. Octaves start at C and C4 is 60, so A4 is (4 + 1) x 12 + 9 = 69 and Eb-1 is 0 + 4 - 1 =
// 3.
int ParseHostNoteName(const char* text)
{
    if (!text || !text[0]) return -1;
    long number = 0;
    if (ParseInt(text, 0, 127, &number)) return int(number);
    static const int kSemitone[7] = {9, 11, 0, 2, 4, 5, 7};   // A B C D E F G
    // The cast matters, since toupper is undefined for a negative char. The letter may be of
    // either case, but a flat is a lower-case b only: "bb4" is B flat, and "EB4" is refused.
    const char letter = char(std::toupper((unsigned char)text[0]));
    if (letter < 'A' || letter > 'G') return -1;
    int semitone = kSemitone[letter - 'A'];
    const char* p = text + 1;
    if (*p == '#') {
        ++semitone;
        ++p;
    } else if (*p == 'b') {
        --semitone;
        ++p;
    }
    long octave = 0;
    if (!ParseInt(p, -1, 9, &octave)) return -1;
    const long note = (octave + 1) * 12 + semitone;
    // An accidental may cross into the next octave, as Cb4 does with 60 - 1 = 59, but not leave
    // the MIDI range: G9 is 127, while G#9 would be 128 and Cb-1 would be -1.
    return note >= 0 && note <= 127 ? int(note) : -1;
}

// Starts from the defaults, so nothing of an earlier call survives. When an option is repeated the
// last value wins, except that --tone and the MIDI options add up. On an error *o is left partly
// filled and only *error is meaningful.
bool ParseHostArguments(int argc, const char* const* argv, HostOptions* o, std::string* error)
{
    *o = HostOptions();
    error->clear();
    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i] ? argv[i] : "";
        // Options without a value.
        if (opt == "-h" || opt == "--help") {
            // Parsing goes on after --help, so a bad argument later on the line still makes the
            // call fail.
            o->help = true;
            continue;
        }
        if (opt == "--json") {
            o->json = true;
            continue;
        }
        if (opt == "--calls") {
            o->calls = true;
            continue;
        }
        if (opt == "--stopped") {
            o->playing = false;
            continue;
        }
        if (opt == "--compensate") {
            o->compensate = true;
            continue;
        }
        if (opt == "--realtime") {
            o->realtime = true;
            continue;
        }
        if (opt == "--list-banks") {
            o->listBanks = true;
            continue;
        }
        if (opt == "--diff-input") {
            o->diffInput = true;
            continue;
        }
        if (opt == "--onsets") {
            o->onsets = true;
            continue;
        }
        if (opt == "--decay") {
            o->decay = true;
            continue;
        }
        if (opt == "--silent-from") {
            o->silentFrom = true;
            continue;
        }

        // Names that take a value are checked before the value is fetched, so a misspelt last
        // option is reported as unknown and not as lacking a value. A new option needs both an
        // entry here and a branch below; with the entry alone its value would be swallowed without
        // effect.
        static const char* const kWithValue[] = {
            "--engine",  "--data",     "--shell",   "--bank", "--program",       "--patch",     "--channel",
            "--note",    "--cc",       "--bend",    "--midi", "--input",         "--sidechain", "--rate",
            "--tempo",   "--duration", "--block",   "-o",     "--output",        "--window",    "--input-signal",
            "--samples", "--peaks",    "--compare", "--tone", "--spectrum-peaks"};
        bool known = false;
        for (const char* name : kWithValue) known = known || opt == name;
        if (!known) {
            *error = "unknown option '" + opt + "' (see --help)";
            return false;
        }
        if (i + 1 >= argc || !argv[i + 1]) {
            *error = opt + " needs a value (see --help)";
            return false;
        }
        // The next argument is taken whatever it looks like. A leading dash cannot be refused,
        // because "--bend -4096@1s" is valid.
        const std::string v = argv[++i];
        long n = 0;
        if (opt == "--engine") {
            o->engine = v;
        } else if (opt == "--data") {
            o->dataFolder = v;
        } else if (opt == "--shell") {
            if (v == "vst3" || v == "tessivo") {
                o->shell = kShellVst3;
            } else if (v == "au" || v == "aurelith") {
                o->shell = kShellAudioUnit;
            } else {
                *error = "--shell is vst3 or au";
                return false;
            }
        } else if (opt == "--bank") {
            o->bank = v;
        } else if (opt == "--program") {
            if (!ParseInt(v, 0, 127, &n)) {
                *error = "--program is 0..127";
                return false;
            }
            o->program = int(n);
        } else if (opt == "--patch") {
            o->patch = v;
        } else if (opt == "--channel") {
            if (!ParseInt(v, 1, 16, &n)) {
                *error = "--channel is 1..16";
                return false;
            }
            // Stored as 0..15, the form that is combined with the status byte.
            o->channel = int(n) - 1;
        } else if (opt == "--note") {
            if (!ParseNote(o, v, error)) return false;
        } else if (opt == "--cc") {
            if (!ParseController(o, v, error)) return false;
        } else if (opt == "--bend") {
            if (!ParseBend(o, v, error)) return false;
        } else if (opt == "--midi") {
            if (!ParseRaw(o, v, error)) return false;
        } else if (opt == "--input") {
            o->input = v;
        } else if (opt == "--sidechain") {
            o->sidechain = v;
        } else if (opt == "--rate") {
            if (!ParseReal(v, kHostMinSampleRate, kHostMaxSampleRate, &o->sampleRate)) {
                *error = "--rate is " + std::to_string(int(kHostMinSampleRate)) + ".." +
                    std::to_string(int(kHostMaxSampleRate)) + " Hz";
                return false;
            }
            // Fractions of a hertz are dropped, so 44100.7 becomes 44100 and event limits are
            // computed from a whole rate.
            o->sampleRate = std::floor(o->sampleRate);
            o->sampleRateGiven = true;
        } else if (opt == "--tempo") {
            if (!ParseReal(v, 1.0, 999.0, &o->tempo)) {
                *error = "--tempo is 1..999 beats per minute";
                return false;
            }
        } else if (opt == "--duration") {
            if (!ParseTime(v, &o->duration)) {
                *error = "--duration is frames, or seconds with s or ms (e.g. 2s), at most " +
                    std::to_string(int(kHostMaxSeconds)) + " s";
                return false;
            }
            o->durationGiven = true;
        } else if (opt == "--block") {
            if (!ParseInt(v, 1, kHostMaxBlock, &n)) {
                *error = "--block is 1.." + std::to_string(int(kHostMaxBlock)) + " frames";
                return false;
            }
            o->hostBlock = int(n);
        } else if (opt == "-o" || opt == "--output") {
            o->output = v;
        } else if (opt == "--tone") {
            double hz = 0.0;
            // The small lower bound enforces "above 0 Hz", as ParseReal's range includes its ends.
            if (!ParseReal(v, 0.001, double(kHostMaxSampleRate) / 2.0, &hz)) {
                *error =
                    "--tone is a frequency above 0 Hz, at most " + std::to_string(int(kHostMaxSampleRate) / 2) + " Hz";
                return false;
            }
            if (o->tones.size() >= size_t(kHostMaxTones)) {
                *error = "--tone is given at most " + std::to_string(int(kHostMaxTones)) + " times";
                return false;
            }
            o->tones.push_back(hz);
        } else if (opt == "--window") {
            // A time never contains a colon itself, so the first one separates the two; an empty
            // side is refused by ParseTime.
            const size_t colon = v.find(':');
            if (colon == std::string::npos || !ParseTime(v.substr(0, colon), &o->windowStart) ||
                !ParseTime(v.substr(colon + 1), &o->windowEnd)) {
                *error = "--window wants START:END (frames, or seconds with s or ms)";
                return false;
            }
            o->windowGiven = true;
        } else if (opt == "--input-signal") {
            if (!ParseSignal(v, &o->signal)) {
                *error = "--input-signal is impulse[@TIME], sine:HZ[,AMPLITUDE], noise[,AMPLITUDE], ramp or dc:LEVEL "
                         "(amplitudes 0..16, levels -16..16)";
                return false;
            }
        } else if (opt == "--samples") {
            const size_t colon = v.find(':');
            if (colon == std::string::npos || !ParseTime(v.substr(0, colon), &o->samplesFirst) ||
                !ParseTime(v.substr(colon + 1), &o->samplesLast)) {
                *error = "--samples wants FIRST:LAST (frames, or seconds with s or ms)";
                return false;
            }
            o->samplesGiven = true;
        } else if (opt == "--peaks") {
            if (!ParseInt(v, 1, kHostMaxPeaks, &n)) {
                *error = "--peaks is 1.." + std::to_string(int(kHostMaxPeaks));
                return false;
            }
            o->peaks = int(n);
        } else if (opt == "--spectrum-peaks") {
            if (!ParseInt(v, 1, kHostMaxPeaks, &n)) {
                *error = "--spectrum-peaks is 1.." + std::to_string(int(kHostMaxPeaks));
                return false;
            }
            o->spectrumPeaks = int(n);
        } else if (opt == "--compare") {
            // FILE,GAIN when what follows the last comma is a number, else the whole is the file.
            o->compare = v;
            o->compareGain = 1.0;
            // Searching from the end lets file names contain commas: "a,b.wav" stays whole because
            // "b.wav" is no number, and "ref.wav,0.5" gives a gain of 0.5. A file called "take,2"
            // has to be written "take,2,1", or its 2 would be read as the gain.
            const size_t comma = v.rfind(',');
            double gain = 0.0;
            if (comma != std::string::npos && ParseReal(v.substr(comma + 1), -1e6, 1e6, &gain)) {
                o->compare = v.substr(0, comma);
                o->compareGain = gain;
            }
            // Catches both an empty value and a gain without a file, such as ",0.5".
            if (o->compare.empty()) {
                *error = "--compare wants FILE[,GAIN]";
                return false;
            }
        }
    }
    // Rules between options wait until all arguments are read, so the order in which they were
    // given does not matter.
    if (o->signal.kind != kSignalNone && !o->input.empty()) {
        *error = "--input and --input-signal both feed the main input: give one";
        return false;
    }
    if (o->diffInput && o->input.empty() && o->signal.kind == kSignalNone) {
        *error = "--diff-input needs --input or --input-signal";
        return false;
    }
    return true;
}

// Needs the final sample rate in o->sampleRate. Frames are computed from the stored times, which
// stay unchanged. It fails at the first event beyond the limit, before any sorting.
bool ResolveHostEvents(HostOptions* o, std::string* error)
{
    const int64_t limit = int64_t(kHostMaxSeconds) * int64_t(o->sampleRate);
    for (HostEvent& e : o->events) {
        e.frame = e.at.Frames(o->sampleRate);
        // A frame count passed ParseTime against the highest rate, so at a lower rate it can still
        // lie too far out. An event exactly at the limit is accepted.
        if (e.frame > limit) {
            *error = "an event at frame " + std::to_string(e.frame) + " lies beyond the longest render (" +
                std::to_string(int(kHostMaxSeconds)) + " s)";
            return false;
        }
    }
    // Events on the same frame must keep their command-line order. With "--note 60@0:100 --note
    // 60@100:200" the first note's off comes before the second note's on at frame 100; the other
    // way round, the off would follow the new on.
    std::stable_sort(o->events.begin(), o->events.end(),
                     [](const HostEvent& a, const HostEvent& b) { return a.frame < b.frame; });
    return true;
}

// The ranges and defaults in this text are written out by hand, while ParseHostArguments builds
// its messages from constants. A change to a limit such as the longest render or the largest block
// has to be made here too. The string is a literal, so the caller must not free it.
const char* HostUsage()
{
    return "Usage: mervane-host [options]\n"
           "\n"
           "Loads the Mervane engine library as the plug-in shells do, plays MIDI events and audio\n"
           "into it through the shells' 256-frame block loop, and measures what comes out.\n"
           "\n"
           "Engine\n"
           "  --engine PATH          engine library (default: the installed one,\n"
           "                         <data folder>/Mervane.framework/Mervane)\n"
           "  --data DIR             data folder for the engine (default: the installed one,\n"
           "                         $XDG_DATA_HOME/Velmora/Aurelith or ~/.local/share/Velmora/Aurelith)\n"
           "  --shell vst3|au        follow the start-up and block loop of Tessivo (vst3, default)\n"
           "                         or Aurelith (au)\n"
           "  --list-banks           list the banks of the data folder and stop\n"
           "\n"
           "Program\n"
           "  --bank NAME            bank to select (default: the shell's own, \"Velmora Effect\"\n"
           "                         or \"Velmora Bass\"); an archive bank may be named without its mark\n"
           "  --program N            program of the bank to load, 0..127 (default 0)\n"
           "  --patch FILE           hand a patch file to the engine as host state instead of\n"
           "                         loading a program (into the selected bank and --program)\n"
           "\n"
           "Events (TIME is frames, or seconds with a suffix: 22050, 0.5s, 250ms)\n"
           "  --channel N            MIDI channel 1..16 of --note, --cc and --bend (default 1)\n"
           "  --note N@ON[:OFF][,V]  note N (0..127, or a name: A4 = 69, C#3, Eb-1) on at ON, off\n"
           "                         at OFF, velocity V 1..127 (default 100): --note 69@0:22050,100\n"
           "  --cc CTL,VAL@TIME      controller CTL 0..127 set to VAL 0..127: --cc 7,100@0\n"
           "  --bend VAL@TIME        pitch bend -8192..8191, 0 is the centre: --bend 4096@1s\n"
           "  --midi S,D1,D2@TIME    any channel message, status 0x80..0xEF: --midi 0xD1,90,0@100\n"
           "\n"
           "Audio\n"
           "  --input FILE           WAV file played into the main input (mono feeds both sides)\n"
           "  --input-signal SIGNAL  a test signal played into the main input (both sides) in place\n"
           "                         of --input: impulse[@TIME] (1.0 at one frame, default 0),\n"
           "                         sine:HZ[,A], noise[,A] (uniform in -A..A, the same every run;\n"
           "                         A defaults to 1), ramp (frame k is k/65536) or dc:LEVEL\n"
           "  --sidechain FILE       WAV file played into the side-chain input\n"
           "  --rate HZ              sample rate 8000..384000 (default: the input's, else 44100)\n"
           "  --tempo BPM            tempo 1..999 (default 120)\n"
           "  --stopped              transport stopped (default: playing)\n"
           "  --duration TIME        length to render (default: the input's length, else the last\n"
           "                         event plus 1 s, at least 1 s; at most 600 s)\n"
           "  --block N              host block size 1..65536 frames (default 512)\n"
           "  --compensate           drop the 256 frames of latency, so the output lines up with\n"
           "                         the input\n"
           "  --realtime             hand each host call over no sooner than a live host would\n"
           "                         (work an engine does in the background keeps its pace);\n"
           "                         without it the engine is told the render is offline and\n"
           "                         waits for that work where a block needs it\n"
           "\n"
           "Output\n"
           "  -o, --output FILE      write the output as a stereo 32-bit float WAV file\n"
           "  --window START:END     measure only these frames of the output (TIME values)\n"
           "  --samples FIRST:LAST   print the output's frames FIRST to LAST (both included)\n"
           "  --peaks N              print the N largest magnitudes of each channel with their\n"
           "                         frames (within the window)\n"
           "  --diff-input           print the largest |output - input| of each channel with the\n"
           "                         256 frames of latency taken out (within the window)\n"
           "  --compare FILE[,GAIN]  print the largest |output - GAIN x reference| of each\n"
           "                         channel, the reference a WAV file lined up with the output\n"
           "                         (frames past its end count as 0; within the window)\n"
           "  --decay                print the reverberation time RT60 of each channel: the energy\n"
           "                         decay integrated backwards, a line fitted from -5 to -35 dB\n"
           "                         (within the window; none when it never falls 35 dB)\n"
           "  --onsets               print the frames at which each channel rises above -80 dBFS\n"
           "                         after at least 64 frames below (within the window)\n"
           "  --spectrum-peaks N     print the frequency and level (dBFS of a sine's amplitude) of\n"
           "                         the N strongest peaks of each channel's averaged spectrum\n"
           "                         (within the window)\n"
           "  --silent-from          print the first frame from which each channel stays exactly 0\n"
           "                         (within the window)\n"
           "  --tone HZ              also report the level of the component at HZ per channel, in\n"
           "                         dBFS of its amplitude (repeatable)\n"
           "  --json                 print the statistics as JSON\n"
           "  --calls                also print every host-service call the engine made\n"
           "  -h, --help             this text\n"
           "\n"
           "Statistics per channel: peak and RMS (also in dBFS), DC (the mean), the number of\n"
           "non-finite samples (left out of the other figures), the onset (first frame above\n"
           "-80 dBFS) and the dominant frequency (power spectra of Hann-windowed FFTs of up to\n"
           "65536 frames, averaged from the onset to the end, peak refined by parabolic\n"
           "interpolation). Use --window to measure one part of a changing sound.\n"
           "\n"
           "Timing: the output lags the input by 256 frames (one engine block). The block loop\n"
           "hands an event to the engine at its frame's position in the block plus 1, so a note\n"
           "at frame F sounds from output frame F + 257 (F + 1 with --compensate).\n"
           "\n"
           "Exit status: 0 rendered, 1 the engine or a file could not be used, 2 bad arguments.\n";
}
