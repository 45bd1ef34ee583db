#pragma once
// Reading SFZ instruments and SoundFont 2 banks into lists of sample records for the sample
// players' imports (CSamplePlayer::ImportSfz, CSamplePlayer::ImportSoundFont).
//
// SFZ: the opcodes "sample", "lokey", "hikey", "key", "lovel", "hivel", "pitch_keycenter",
// "loopstart", "loopend", "loopmode" and "pan" have an effect; <global> and <group> give
// defaults to the regions after them; "//" starts a comment; spaces and tabs separate opcodes.
// Every region names a WAV file relative to the SFZ file's folder: absolute paths, "~" and
// paths that climb above the folder's parent are refused, and files are opened without waiting
// on anything but a regular file. A region pair with pan -100 and pan 100 over the same keys,
// velocities and root becomes one stereo record (the pan -100 region on the left).
//
// SoundFont 2: every sample of the bank that lies in its "smpl" data becomes a record; the
// bank-0 presets give their ranges, loops and root keys; linked pairs become stereo records.
#include <cstddef>

class CSampleInfo;

constexpr int kMaxSfzRegions = 256;
constexpr int kMaxImportPath = 1024;   // bytes of a path, terminator included
// Largest total of sample data one import holds (an SFZ file whose regions all name one large
// file, an SF2 bank whose headers all point at the same points); more is refused with
// "The imported samples would need more than %d MB of memory".
constexpr size_t kMaxImportBytes = (size_t)1 << 30;
// The limit in force (tests lower it to show the refusal with small files).
extern size_t g_nMaxImportBytes;

// The note number of an SFZ note: a number as it is, or a name ("c4" 60, "c#4" 61, "h3" 59,
// "c-1" 24). Never outside 0..255.
int ParseNoteName(const char* text);

// Fills list (room for kMaxSfzRegions records) from the SFZ file: the number of records; 0 when
// the file cannot be read, holds no region or a region is refused (with a message for the
// region); -1 when sample memory runs out. floatData: every record as 32-bit floats.
int ReadSfzFile(const char* path, CSampleInfo** list, bool floatData);

// Fills list (room for `room` records) from the bank: the number of records, -1 when the bank
// cannot be loaded or its sample points cannot be read, -2 when its samples together exceed the
// import limit (after that message).
int ReadSoundFontFile(const char* path, CSampleInfo** list, int room, bool floatData);
