// Speed of the file readers: extracting zip entries, reading settings text, parsing WAV images.
#include "CReg.h"
#include "KFile.h"
#include "KWavFile.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

// Appends the low 16 bits, low byte first on every host, and drops anything above them. Put32
// builds on it, so 0x04034b50 comes out as the bytes 50 4b 03 04.
void Put16(std::string& s, uint32_t v)
{
    s += (char)(v & 0xff);
    s += (char)((v >> 8) & 0xff);
}
void Put32(std::string& s, uint32_t v)
{
    Put16(s, v & 0xffff);
    Put16(s, v >> 16);
}

// One-entry archive of n bytes of text-like data, stored or deflated.
std::string OneEntryZip(size_t n, int method)
{
    std::string data(n, '\0');
    uint32_t x = 1;
    // Each run of 64 bytes holds 48 cycling letters, then 16 noise bytes from the generator's top
    // byte, so deflate finds matches but cannot collapse the data. The fixed seed gives the same
    // bytes on every run.
    for (size_t i = 0; i < n; ++i) {
        x = x * 196314165u + 907633515u;
        data[i] = (i % 64 < 48) ? (char)('a' + i % 26) : (char)(x >> 24);
    }
    std::string packed = data;
    if (method == 8) {
        z_stream zs{};
        // Negative window bits give a raw deflate stream without zlib header or trailer, which is
        // what a zip entry with method 8 holds.
        deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        // Room for the worst case lets the single Z_FINISH call below complete; the string is then
        // cut to the bytes really produced.
        packed.assign(deflateBound(&zs, (uLong)n), '\0');
        zs.next_in = (Bytef*)data.data();
        zs.avail_in = (uInt)n;
        zs.next_out = (Bytef*)&packed[0];
        zs.avail_out = (uInt)packed.size();
        deflate(&zs, Z_FINISH);
        packed.resize(zs.total_out);
        deflateEnd(&zs);
    }
    const std::string name = "entry.bin";
    std::string s;
    Put32(s, 0x04034b50);
    Put16(s, 20);
    Put16(s, 0);
    Put16(s, method);
    Put32(s, 0);
    Put32(s, 0);
    Put32(s, (uint32_t)packed.size());
    Put32(s, (uint32_t)n);
    Put16(s, (uint32_t)name.size());
    Put16(s, 0);
    s += name + packed;
    // The directory's offset is the 30-byte local header, the 9-byte name and the data: 1048615
    // for a stored entry of 1 << 20 bytes.
    size_t dir = s.size();
    Put32(s, 0x02014b50);
    Put16(s, 20);
    Put16(s, 20);
    Put16(s, 0);
    Put16(s, method);
    Put32(s, 0);
    Put32(s, 0);
    Put32(s, (uint32_t)packed.size());
    Put32(s, (uint32_t)n);
    Put16(s, (uint32_t)name.size());
    Put16(s, 0);
    Put16(s, 0);
    Put16(s, 0);
    Put16(s, 0);
    Put32(s, 0);
    // The entry's local header starts at offset 0 of the archive.
    Put32(s, 0);
    s += name;
    size_t end = s.size();
    Put32(s, 0x06054b50);
    Put32(s, 0);
    Put16(s, 1);
    Put16(s, 1);
    // Directory size: 46 fixed bytes and the name, 55 here. `end` was taken before the end record
    // was begun, so that record is not counted.
    Put32(s, (uint32_t)(end - dir));
    Put32(s, (uint32_t)dir);
    Put16(s, 0);
    return s;
}

void BM_ZipExtract(benchmark::State& state)
{
    const size_t n = (size_t)state.range(0);
    const std::string zip = OneEntryZip(n, (int)state.range(1));
    std::vector<unsigned char> out(n);
    for (auto _ : state) {
        // A new archive object in every pass keeps the opening inside the measured time; only the
        // output buffer is reused.
        KZipArchive a;
        a.OpenFromMemory(zip.data(), zip.size());
        if (a.ExtractEntry(0, out.data()) != 0) state.SkipWithError("extract failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)n);
}
BENCHMARK(BM_ZipExtract)->Args({1 << 20, 0})->Args({1 << 20, 8});

void BM_SettingsRead(benchmark::State& state)
{
    std::string text = "Skin = \"My Skin\"\r\nWindowSize = 98304750 ; 1500 x 750\r\n";
    for (int i = 0; i < 32; ++i) text += "MidiControl" + std::to_string(10 + i).substr(0, 2) + " = 74\r\n";
    for (auto _ : state) {
        CReg::LoadFromMemory(text.data(), text.size());
        benchmark::DoNotOptimize(CReg::GetCount());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)text.size());
    CReg::Unload();
}
BENCHMARK(BM_SettingsRead);

void BM_WavParse(benchmark::State& state)
{
    std::string body = "WAVE";
    body += "LIST";
    // An extra chunk ahead of "fmt " makes the parser step over it. Its length is even, so no pad
    // byte has to follow.
    Put32(body, 26);
    body += std::string(26, 'x');
    body += "fmt ";
    Put32(body, 16);
    Put16(body, 1);
    Put16(body, 2);
    Put32(body, 44100);
    // Bytes per second: 44100 frames of 2 channels with 2 bytes each.
    Put32(body, 176400);
    Put16(body, 4);
    Put16(body, 16);
    body += "data";
    Put32(body, 4 * 44100);
    body += std::string(4 * 44100, '\1');
    std::string image = "RIFF";
    // The RIFF size covers "WAVE" and all chunks, but not the 8 bytes of tag and size before them.
    Put32(image, (uint32_t)body.size());
    image += body;
    for (auto _ : state) {
        KWavFile w;
        w.OpenFromMemory(image.data(), (unsigned)image.size());
        benchmark::DoNotOptimize(w.GetFrames());
    }
}
BENCHMARK(BM_WavParse);

}   // namespace
