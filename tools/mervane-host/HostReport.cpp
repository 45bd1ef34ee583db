// The two forms of mervane-host's report: a table for people and one JSON object for scripts.
#include <cmath>
#include <string>

#include "HostRun.h"

namespace {

// Index 0 is left and 1 is right, the order of each two-element array in HostResult. The names
// also serve as JSON keys and are printed there without escaping, so they must stay free of quotes
// and backslashes.
const char* const kChannelNames[2] = {"left", "right"};

// The short tag for the JSON report; the table spells the shell out instead. Any kind other than
// kShellVst3 comes out as "au", so a further shell needs its own case here and in PrintReport.
const char* ShellName(KShellKind kind)
{
    return kind == kShellVst3 ? "vst3" : "au";
}

// Formats a linear level as decibel text for the table. The JSON report passes LinearToDb to
// JsonNumber instead, which keeps more digits and turns a non-finite level into null.
std::string Db(double linear)
{
    const double db = LinearToDb(linear);
    // Any result that is not finite prints as -inf, so the column never shows the C library's own
    // spelling of such values.
    if (!std::isfinite(db)) return "-inf";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", db);
    return text;
}

// A JSON string literal.
std::string Json(const std::string& text)
{
    std::string out = "\"";
    // The bytes are taken as unsigned so that those from 0x80 up, as in UTF-8 text, fail the c <
    // 0x20 test and are copied unchanged. As signed chars they would be negative and be escaped as
    // control characters.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// A JSON number; null for a value JSON cannot hold.
std::string JsonNumber(double v)
{
    // JSON has no notation for infinity or NaN, and printing either would make the whole object
    // unparsable.
    if (!std::isfinite(v)) return "null";
    char text[40];
    // Nine significant digits are enough to tell any two 32-bit floats apart, and %g drops
    // trailing zeros: 0.5 prints as 0.5, not 0.500000000.
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

// The bank name for the table, with a trailing kArchiveBankMark replaced by the words "
// (archive)". The JSON report writes r.bankName with the mark still in it, so scripts see the name
// unaltered.
std::string ShownBank(const HostResult& r)
{
    std::string name = r.bankName;
    // The length test comes first because size() - 2 would wrap around for a shorter name. The
    // comparison covers the last two characters, so the mark must be exactly two characters long
    // to match.
    if (name.size() >= 2 && name.compare(name.size() - 2, 2, kArchiveBankMark) == 0)
        name = name.substr(0, name.size() - 2) + " (archive)";
    return name;
}

// The same nine digits as JsonNumber but for the table, where a non-finite value may appear as
// printf's own text rather than null.
std::string Number(double v)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

// Prints one heading and a line per channel; d must point to two entries, left then right. It
// serves both the comparison with the input and the one with a reference file.
void PrintDifference(FILE* out, const char* what, const HostDifference* d)
{
    std::fprintf(out, "\n%s\n", what);
    for (int c = 0; c < 2; ++c) {
        std::fprintf(out, "  %-6s %s", kChannelNames[c], Number(d[c].largest).c_str());
        // A negative frame means there is no position to name, so that part is left out.
        // JsonDifference writes the number as it is.
        if (d[c].frame >= 0) std::fprintf(out, " at frame %lld", (long long)d[c].frame);
        if (d[c].nonFinite) std::fprintf(out, " (%lld non-finite)", (long long)d[c].nonFinite);
        std::fprintf(out, "\n");
    }
}

// Builds the object for one channel, so callers supply the "left" and "right" keys themselves. All
// three members are present even when frame is negative or nonFinite is 0.
std::string JsonDifference(const HostDifference& d)
{
    return "{\"largest\": " + JsonNumber(d.largest) + ", \"frame\": " + std::to_string(d.frame) +
        ", \"nonfinite\": " + std::to_string(d.nonFinite) + "}";
}

}   // namespace

// Writes the table in a fixed order: the run's settings, the statistics of both channels, then the
// optional sections. Most of those are chosen by the options in o while their numbers come from r,
// so r must hold the results of a run made with the same o.
void PrintReport(const HostOptions& o, const HostResult& r, FILE* out)
{
    std::fprintf(out, "engine   %s (version %s), %s shell\n", r.library.c_str(), r.version.c_str(),
                 r.shell == kShellVst3 ? "Tessivo (vst3)" : "Aurelith (au)");
    std::fprintf(out, "data     %s\n", r.dataFolder.c_str());
    // A negative index means that no bank was loaded.
    if (r.bankIndex >= 0)
        std::fprintf(out, "bank     %d \"%s\"\n", r.bankIndex, ShownBank(r).c_str());
    else
        std::fprintf(out, "bank     none\n");
    if (r.patchUsed)
        std::fprintf(out, "patch    %s (host state, program %d)\n", o.patch.c_str(), r.program);
    else
        std::fprintf(out, "program  %d\n", r.program);
    // The left channel's length stands for the whole render; the right channel is read at the same
    // frame numbers and must be at least as long.
    const int64_t frames = int64_t(r.left.size());
    // The length in seconds is frames divided by the rate: 66150 frames at 44100 Hz print as 1.500
    // s. The latency of 256 is literal text here and again in PrintJson, so the two must change
    // together.
    std::fprintf(out, "render   %lld frames (%.3f s) at %.0f Hz, %.6g BPM, host blocks of %d, latency 256 %s\n",
                 (long long)frames, double(frames) / r.sampleRate, r.sampleRate, r.tempo, r.hostBlock,
                 r.compensated ? "(compensated)" : "(in the output)");
    // The played count always appears; the other counts are added only when they are not zero.
    std::fprintf(out, "events   %d played", r.eventsPlayed);
    if (r.eventsFiltered) std::fprintf(out, ", %d taken by the RPN/MPE filter", r.eventsFiltered);
    if (r.eventsDropped) std::fprintf(out, ", %u dropped", r.eventsDropped);
    if (r.eventsLate) std::fprintf(out, ", %d after the end", r.eventsLate);
    std::fprintf(out, "\n");
    if (!o.output.empty()) std::fprintf(out, "output   %s\n", o.output.c_str());
    // The window line appears only when the window is narrower than the render. For 1000 frames, 0
    // to 1000 prints nothing and 0 to 500 does.
    if (r.windowStart != 0 || r.windowEnd != frames)
        std::fprintf(out, "window   frames %lld to %lld\n", (long long)r.windowStart, (long long)r.windowEnd);
    // The column widths here repeat those of the row format below, and a change to one needs the
    // same change in the other.
    std::fprintf(out, "\n%-7s %10s %8s %10s %8s %11s %10s %10s %12s\n", "channel", "peak", "dBFS", "rms", "dBFS", "dc",
                 "non-finite", "onset", "frequency");
    for (int c = 0; c < 2; ++c) {
        const ChannelStats& s = r.stats[c];
        // The dash stays when there is nothing to show: a negative onset, or a frequency that is
        // not above zero.
        char onset[24] = "-", freq[32] = "-";
        if (s.onset >= 0) std::snprintf(onset, sizeof onset, "%lld", (long long)s.onset);
        if (s.frequency > 0.0) std::snprintf(freq, sizeof freq, "%.2f Hz", s.frequency);
        std::fprintf(out, "%-7s %10.6f %8s %10.6f %8s %11.3e %10lld %10s %12s\n", kChannelNames[c], s.peak,
                     Db(s.peak).c_str(), s.rms, Db(s.rms).c_str(), s.dc, (long long)s.nonFinite, onset, freq);
    }
    // Both ends are printed, so 10 to 12 gives three rows. The frames index the channels directly
    // and must already lie inside the render; an empty range prints no heading either.
    if (o.samplesGiven && r.samplesFirst <= r.samplesLast) {
        std::fprintf(out, "\n%10s %16s %16s\n", "frame", "left", "right");
        for (int64_t f = r.samplesFirst; f <= r.samplesLast; ++f)
            std::fprintf(out, "%10lld %16s %16s\n", (long long)f, Number(r.left[size_t(f)]).c_str(),
                         Number(r.right[size_t(f)]).c_str());
    }
    if (o.peaks > 0) {
        std::fprintf(out, "\nlargest magnitudes (frame value)\n");
        for (int c = 0; c < 2; ++c) {
            std::fprintf(out, "  %-6s", kChannelNames[c]);
            for (const HostPeak& p : r.peaks[c])
                std::fprintf(out, " %lld %s", (long long)p.frame, Number(p.value).c_str());
            std::fprintf(out, "\n");
        }
    }
    if (o.diffInput) PrintDifference(out, "largest |output - input| (latency taken out)", r.inputDifference);
    if (o.decay) {
        std::fprintf(out, "\nreverberation time (RT60, fitted from -5 to -35 dB)\n");
        for (int c = 0; c < 2; ++c) {
            // A negative time is the mark for a decay that could not be measured; 0 counts as a
            // result.
            if (r.decay[c] >= 0.0)
                std::fprintf(out, "  %-6s %.3f s\n", kChannelNames[c], r.decay[c]);
            else
                std::fprintf(out, "  %-6s none (the decay never falls 35 dB)\n", kChannelNames[c]);
        }
    }
    if (o.onsets) {
        std::fprintf(out, "\nonsets (frames rising above -80 dBFS after 64 below)\n");
        for (int c = 0; c < 2; ++c) {
            // The count comes before the list, so a channel without onsets still gets a line,
            // ending in "0:".
            std::fprintf(out, "  %-6s %zu:", kChannelNames[c], r.onsets[c].size());
            for (int64_t f : r.onsets[c]) std::fprintf(out, " %lld", (long long)f);
            std::fprintf(out, "\n");
        }
    }
    if (o.spectrumPeaks > 0) {
        std::fprintf(out, "\nspectral peaks (Hz dBFS)\n");
        for (int c = 0; c < 2; ++c) {
            std::fprintf(out, "  %-6s", kChannelNames[c]);
            for (const HostSpectralPeak& p : r.spectrumPeaks[c]) std::fprintf(out, " %.2f %.2f", p.hz, p.db);
            std::fprintf(out, "\n");
        }
    }
    if (o.silentFrom) {
        std::fprintf(out, "\nsilent from (every later sample exactly 0)\n");
        for (int c = 0; c < 2; ++c)
            std::fprintf(out, "  %-6s frame %lld\n", kChannelNames[c], (long long)r.silentFrom[c]);
    }
    if (!o.compare.empty()) {
        // With a gain of 0.5 and a file ref.wav the heading reads "largest |output - 0.5 x
        // ref.wav|", followed by the number of reference frames.
        const std::string what = "largest |output - " + Number(o.compareGain) + " x " + o.compare + "| (" +
            std::to_string(r.compareFrames) + " reference frames)";
        PrintDifference(out, what.c_str(), r.compareDifference);
    }
    for (const HostResult::Tone& t : r.tones)
        std::fprintf(out, "tone     %.2f Hz: left %s dBFS, right %s dBFS\n", t.hz, Db(t.amplitude[0]).c_str(),
                     Db(t.amplitude[1]).c_str());
    if (o.calls) {
        std::fprintf(out, "\nhost-service calls (%zu", r.calls.size());
        if (r.unrecordedCalls) std::fprintf(out, ", %llu more not kept", (unsigned long long)r.unrecordedCalls);
        std::fprintf(out, "):\n");
        for (const HostServerCall& c : r.calls) {
            // A negative frame marks a call that has no frame. Its blank field is 14 wide, the
            // same as "@" plus 13 digits, so the texts line up.
            if (c.frame < 0)
                std::fprintf(out, "  %-14s %s\n", "", c.text.c_str());
            else
                std::fprintf(out, "  @%-13lld %s\n", (long long)c.frame, c.text.c_str());
        }
    }
}

// Writes the same results as one JSON object. Commas are placed by hand: each member before
// "warnings" ends with its own comma, "warnings" is always written without one, and what follows
// begins with a comma. A new optional member must keep to this pattern on its side of "warnings".
void PrintJson(const HostOptions& o, const HostResult& r, FILE* out)
{
    std::fprintf(out, "{\n");
    std::fprintf(out, "  \"engine\": %s,\n", Json(r.library).c_str());
    std::fprintf(out, "  \"version\": %s,\n", Json(r.version).c_str());
    std::fprintf(out, "  \"data_folder\": %s,\n", Json(r.dataFolder).c_str());
    std::fprintf(out, "  \"shell\": \"%s\",\n", ShellName(r.shell));
    std::fprintf(out, "  \"bank_index\": %d,\n", r.bankIndex);
    // The test matches the table's: without a bank the value is null, not an empty string.
    std::fprintf(out, "  \"bank\": %s,\n", r.bankIndex >= 0 ? Json(r.bankName).c_str() : "null");
    std::fprintf(out, "  \"program\": %d,\n", r.program);
    std::fprintf(out, "  \"patch\": %s,\n", r.patchUsed ? Json(o.patch).c_str() : "null");
    // Indexed by HostSignalKind, so the entries must follow the enum's order: kSignalSine is 2 and
    // picks "sine". The quotes are part of each entry so that kSignalNone can give a bare null.
    static const char* const kSignalNames[] = {"null", "\"impulse\"", "\"sine\"", "\"noise\"", "\"ramp\"", "\"dc\""};
    std::fprintf(out, "  \"input_signal\": %s,\n", kSignalNames[o.signal.kind]);
    std::fprintf(out, "  \"sample_rate\": %s,\n", JsonNumber(r.sampleRate).c_str());
    std::fprintf(out, "  \"tempo\": %s,\n", JsonNumber(r.tempo).c_str());
    std::fprintf(out, "  \"host_block\": %d,\n", r.hostBlock);
    std::fprintf(out, "  \"latency\": 256,\n");
    std::fprintf(out, "  \"compensated\": %s,\n", r.compensated ? "true" : "false");
    std::fprintf(out, "  \"frames\": %zu,\n", r.left.size());
    // The window is written even when it covers the whole render, unlike in the table.
    std::fprintf(out, "  \"window\": [%lld, %lld],\n", (long long)r.windowStart, (long long)r.windowEnd);
    std::fprintf(out, "  \"output\": %s,\n", o.output.empty() ? "null" : Json(o.output).c_str());
    std::fprintf(out, "  \"events\": {\"played\": %d, \"filtered\": %d, \"dropped\": %u, \"late\": %d},\n",
                 r.eventsPlayed, r.eventsFiltered, r.eventsDropped, r.eventsLate);
    std::fprintf(out, "  \"channels\": [\n");
    for (int c = 0; c < 2; ++c) {
        const ChannelStats& s = r.stats[c];
        // The comma argument at the end separates the two objects: it follows the left channel (c
        // is 0) and not the right. Onset and frequency are written as stored, so a script must
        // itself treat a negative onset as none.
        std::fprintf(out,
                     "    {\"name\": \"%s\", \"peak\": %s, \"peak_dbfs\": %s, \"rms\": %s, \"rms_dbfs\": %s, "
                     "\"dc\": %s, \"nonfinite\": %lld, \"onset\": %lld, \"frequency\": %s}%s\n",
                     kChannelNames[c], JsonNumber(s.peak).c_str(), JsonNumber(LinearToDb(s.peak)).c_str(),
                     JsonNumber(s.rms).c_str(), JsonNumber(LinearToDb(s.rms)).c_str(), JsonNumber(s.dc).c_str(),
                     (long long)s.nonFinite, (long long)s.onset, JsonNumber(s.frequency).c_str(), c ? "" : ",");
    }
    std::fprintf(out, "  ],\n");
    // The member depends on the option alone, so an empty range still gives an empty array, where
    // the table leaves the section out.
    if (o.samplesGiven) {
        std::fprintf(out, "  \"samples\": [");
        // The comma goes before every entry except the first, so the last one needs no special
        // case.
        for (int64_t f = r.samplesFirst; f <= r.samplesLast; ++f)
            std::fprintf(out, "%s\n    {\"frame\": %lld, \"left\": %s, \"right\": %s}", f == r.samplesFirst ? "" : ",",
                         (long long)f, JsonNumber(r.left[size_t(f)]).c_str(), JsonNumber(r.right[size_t(f)]).c_str());
        std::fprintf(out, "\n  ],\n");
    }
    if (o.peaks > 0) {
        std::fprintf(out, "  \"peaks\": {");
        for (int c = 0; c < 2; ++c) {
            std::fprintf(out, "%s\"%s\": [", c ? ", " : "", kChannelNames[c]);
            for (size_t i = 0; i < r.peaks[c].size(); ++i)
                std::fprintf(out, "%s{\"frame\": %lld, \"value\": %s}", i ? ", " : "", (long long)r.peaks[c][i].frame,
                             JsonNumber(r.peaks[c][i].value).c_str());
            std::fprintf(out, "]");
        }
        std::fprintf(out, "},\n");
    }
    if (o.diffInput)
        std::fprintf(out, "  \"diff_input\": {\"left\": %s, \"right\": %s},\n",
                     JsonDifference(r.inputDifference[0]).c_str(), JsonDifference(r.inputDifference[1]).c_str());
    // The negative mark for no measurement becomes null here, so that it cannot be mistaken for a
    // time.
    if (o.decay)
        std::fprintf(out, "  \"decay\": {\"left\": %s, \"right\": %s},\n",
                     r.decay[0] >= 0.0 ? JsonNumber(r.decay[0]).c_str() : "null",
                     r.decay[1] >= 0.0 ? JsonNumber(r.decay[1]).c_str() : "null");
    if (o.onsets) {
        std::fprintf(out, "  \"onsets\": {");
        for (int c = 0; c < 2; ++c) {
            std::fprintf(out, "%s\"%s\": [", c ? ", " : "", kChannelNames[c]);
            for (size_t i = 0; i < r.onsets[c].size(); ++i)
                std::fprintf(out, "%s%lld", i ? ", " : "", (long long)r.onsets[c][i]);
            std::fprintf(out, "]");
        }
        std::fprintf(out, "},\n");
    }
    if (o.spectrumPeaks > 0) {
        std::fprintf(out, "  \"spectrum_peaks\": {");
        for (int c = 0; c < 2; ++c) {
            std::fprintf(out, "%s\"%s\": [", c ? ", " : "", kChannelNames[c]);
            for (size_t i = 0; i < r.spectrumPeaks[c].size(); ++i)
                std::fprintf(out, "%s{\"hz\": %s, \"dbfs\": %s}", i ? ", " : "",
                             JsonNumber(r.spectrumPeaks[c][i].hz).c_str(),
                             JsonNumber(r.spectrumPeaks[c][i].db).c_str());
            std::fprintf(out, "]");
        }
        std::fprintf(out, "},\n");
    }
    if (o.silentFrom)
        std::fprintf(out, "  \"silent_from\": {\"left\": %lld, \"right\": %lld},\n", (long long)r.silentFrom[0],
                     (long long)r.silentFrom[1]);
    if (!o.compare.empty())
        std::fprintf(out,
                     "  \"compare\": {\"file\": %s, \"gain\": %s, \"frames\": %lld, \"left\": %s, \"right\": %s},\n",
                     Json(o.compare).c_str(), JsonNumber(o.compareGain).c_str(), (long long)r.compareFrames,
                     JsonDifference(r.compareDifference[0]).c_str(), JsonDifference(r.compareDifference[1]).c_str());
    // The member is absent, not empty, when no tones were measured.
    if (!r.tones.empty()) {
        std::fprintf(out, "  \"tones\": [");
        for (size_t i = 0; i < r.tones.size(); ++i) {
            const HostResult::Tone& t = r.tones[i];
            std::fprintf(out, "%s\n    {\"hz\": %s, \"left_dbfs\": %s, \"right_dbfs\": %s}", i ? "," : "",
                         JsonNumber(t.hz).c_str(), JsonNumber(LinearToDb(t.amplitude[0])).c_str(),
                         JsonNumber(LinearToDb(t.amplitude[1])).c_str());
        }
        std::fprintf(out, "\n  ],\n");
    }
    // Always present, empty or not, which lets the members before it end in a comma. PrintReport
    // does not print the warnings.
    std::fprintf(out, "  \"warnings\": [");
    for (size_t i = 0; i < r.warnings.size(); ++i)
        std::fprintf(out, "%s%s", i ? ", " : "", Json(r.warnings[i]).c_str());
    std::fprintf(out, "]");
    if (o.calls) {
        // The leading comma closes off "warnings". The count of calls not kept is written even
        // when it is 0, and calls without a frame keep their negative number.
        std::fprintf(out, ",\n  \"unrecorded_calls\": %llu,\n  \"calls\": [", (unsigned long long)r.unrecordedCalls);
        for (size_t i = 0; i < r.calls.size(); ++i)
            std::fprintf(out, "%s\n    {\"frame\": %lld, \"call\": %s}", i ? "," : "", (long long)r.calls[i].frame,
                         Json(r.calls[i].text).c_str());
        std::fprintf(out, "\n  ]");
    }
    std::fprintf(out, "\n}\n");
}
