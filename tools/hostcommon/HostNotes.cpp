/*
 * Reads the text form of a note, PITCH[:VELOCITY[:ON[:OFF]]], into a Note. ParsePitch handles the
 * first field and reports failure as -1; ParseNote splits the fields, fills in defaults and words
 * the errors.
 */
#include "HostNotes.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace hostcommon {

// ---- note syntax ----

int ParsePitch(const std::string& text)
{
    if (text.empty()) return -1;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // A plain number must use up the whole text; otherwise it is tried as a note name.
    if (end && *end == 0 && end != text.c_str()) return v >= 0 && v <= 127 ? (int)v : -1;
    static const int kSemis[7] = {9, 11, 0, 2, 4, 5, 7};   // A B C D E F G
    // Clearing this bit folds lower case to upper. Only the first letter is folded, so in "bb3"
    // the first b is the note and the second the flat: 4 * 12 + 11 - 1 = 58.
    char letter = (char)(text[0] & ~0x20);
    if (letter < 'A' || letter > 'G') return -1;
    int semi = kSemis[letter - 'A'];
    size_t i = 1;
    if (i < text.size() && text[i] == '#') {
        ++semi;
        ++i;
    } else if (i < text.size() && text[i] == 'b') {
        --semi;
        ++i;
    }
    if (i >= text.size()) return -1;
    long octave = std::strtol(text.c_str() + i, &end, 10);
    if (!end || *end || end == text.c_str() + i) return -1;
    // C4 is 60 and C-1 is 0. G9 is 127, the highest; G#9 gives -1.
    long pitch = (octave + 1) * 12 + semi;
    return pitch >= 0 && pitch <= 127 ? (int)pitch : -1;
}

bool ParseNote(const std::string& text, Note& note, std::string& error)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (parts.size() > 4) {
        error = "too many fields in note '" + text + "'";
        return false;
    }
    Note n;
    n.pitch = ParsePitch(parts[0]);
    if (n.pitch < 0) {
        error = "bad pitch in note '" + text + "'";
        return false;
    }
    double values[3] = {0.8, 0., 1.};
    for (size_t k = 1; k < parts.size(); ++k) {
        char* end = nullptr;
        double v = std::strtod(parts[k].c_str(), &end);
        // An empty field is an error, so "60::2" cannot skip the velocity.
        if (parts[k].empty() || !end || *end || !std::isfinite(v) || v < 0.) {
            error = "bad number in note '" + text + "'";
            return false;
        }
        values[k - 1] = v;
    }
    // Up to 1 the velocity is a fraction, above that it is on the 0 to 127 scale: 64 becomes about
    // 0.504, while 1 is full level.
    if (values[0] > 1.) {
        if (values[0] > 127.) {
            error = "velocity above 127 in note '" + text + "'";
            return false;
        }
        values[0] /= 127.;
    }
    // "60:100:2" sounds from 2 to 3.
    if (parts.size() == 3) values[2] = values[1] + 1.;   // ON given without OFF: one second
    if (values[2] < values[1]) {
        error = "note ends before it starts: '" + text + "'";
        return false;
    }
    n.velocity = values[0];
    n.on = values[1];
    n.off = values[2];
    n.offGiven = parts.size() == 4;
    // The caller's note changes only on success.
    note = n;
    return true;
}

}   // namespace hostcommon
