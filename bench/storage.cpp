// Throughput of the chunked serialiser: a patch-sized object tree written and read back,
// plain int streams, large raw blocks and envelope containers.
#include "Containers.h"
#include "Storage.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>

namespace {

// Shaped like a saved parameter: version, value, automation index, a named source, flags.
struct Param : CObj {
    float version = 1.7f, value = 0.5f, amount = 1.0f, second = 0.25f;
    int automation = -1, sources = 1;
    unsigned flags = 0x00c00003u;
    char source[64] = "LFO 1";
    // Load takes the eight fields in exactly this order, so a field added, dropped or moved here
    // needs the same change there.
    void Save(CStorage* s) override
    {
        s->WriteFloat(&version);
        s->WriteFloat(&value);
        s->WriteInt(&automation);
        s->WriteInt(&sources);
        s->WriteString(source);
        s->WriteFloat(&amount);
        s->WriteUInt(&flags);
        s->WriteFloat(&second);
    }
    void Load(CStorage* s) override
    {
        s->ReadFloat(&version);
        s->ReadFloat(&value);
        s->ReadInt(&automation);
        s->ReadInt(&sources);
        // The size argument tells ReadString how much room the 64-byte array has.
        s->ReadString(source, sizeof source);
        s->ReadFloat(&amount);
        s->ReadUInt(&flags);
        s->ReadFloat(&second);
    }
};

// Shaped like a module: header word, parameter count, parameters as objects.
struct Module : CObj {
    Param params[24];
    int header = 0x0101;
    void Save(CStorage* s) override
    {
        s->WriteInt(&header);
        int n = 24;
        s->WriteInt(&n);
        // Each parameter goes through WriteObject rather than a direct Save call, matching the
        // ReadObject calls in Load.
        for (auto& p : params) s->WriteObject(&p);
    }
    void Load(CStorage* s) override
    {
        s->ReadInt(&header);
        int n = 0;
        s->ReadInt(&n);
        // The count comes from the stream, so the second test keeps a value above 24 from running
        // past the array; a smaller count leaves the remaining parameters as they were.
        for (int i = 0; i < n && i < 24; ++i) s->ReadObject(&params[i]);
    }
};

// A patch of 48 modules.
struct Patch : CObj {
    // Load fills these elements in place and never resizes the vector, so its size is also the
    // most modules that can be read.
    std::vector<Module> modules = std::vector<Module>(48);
    void Save(CStorage* s) override
    {
        s->WriteString("Patch");
        for (auto& m : modules) s->WriteObject(&m);
    }
    void Load(CStorage* s) override
    {
        char tag[256];
        s->ReadString(tag);
        // Save stores no module count. Reading therefore stops when CheckMark returns true or when
        // all 48 slots are filled, whichever comes first.
        size_t i = 0;
        while (!s->CheckMark() && i < modules.size()) s->ReadObject(&modules[i++]);
    }
};

void BM_WritePatch(benchmark::State& state)
{
    Patch patch;
    size_t bytes = 0;
    for (auto _ : state) {
        // A new storage for each pass puts its construction and destruction inside the timed work,
        // along with the 48 * 24 = 1152 parameters written.
        CStorage s;
        s.WriteObject(&patch);
        // The position after the write is the image size; the patch never changes, so each pass
        // gives the same number.
        bytes = s.m_nPos;
        benchmark::DoNotOptimize(s.m_pBuffer);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
    state.counters["image_bytes"] = double(bytes);
}
BENCHMARK(BM_WritePatch);

void BM_ReadPatch(benchmark::State& state)
{
    Patch patch;
    CStorage s;
    s.WriteObject(&patch);
    const size_t bytes = s.m_nPos;
    // Built once outside the loop, so the timing covers reading into existing modules and not
    // allocating them.
    Patch in;
    for (auto _ : state) {
        s.Rewind();
        s.ReadObject(&in);
        benchmark::DoNotOptimize(in.modules[47].params[23].value);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_ReadPatch);

void BM_WriteInts(benchmark::State& state)
{
    const int n = int(state.range(0));
    for (auto _ : state) {
        CStorage s;
        for (int i = 0; i < n; ++i) s.WriteInt(&i);
        benchmark::DoNotOptimize(s.m_pBuffer);
    }
    // Counts four payload bytes per int: 1 << 16 ints make 262144 bytes a pass. The cast comes
    // first so that the product is computed in 64 bits.
    state.SetBytesProcessed(int64_t(state.iterations()) * n * 4);
}
BENCHMARK(BM_WriteInts)->Arg(1 << 10)->Arg(1 << 16);

void BM_ReadInts(benchmark::State& state)
{
    const int n = int(state.range(0));
    CStorage s;
    for (int i = 0; i < n; ++i) s.WriteInt(&i);
    int sum = 0;
    for (auto _ : state) {
        s.Rewind();
        for (int i = 0; i < n; ++i) {
            int v;
            s.ReadInt(&v);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * n * 4);
}
BENCHMARK(BM_ReadInts)->Arg(1 << 10)->Arg(1 << 16);

void BM_RawBlock(benchmark::State& state)
{
    std::vector<unsigned char> block(size_t(state.range(0)), 0x5a);
    std::vector<unsigned char> back(block.size());
    for (auto _ : state) {
        CStorage s;
        s.WriteData(block.data(), unsigned(block.size()));
        // Moves back to the start so that ReadData gets the block just written.
        s.Rewind();
        s.ReadData(back.data(), unsigned(back.size()));
        benchmark::DoNotOptimize(back.data());
    }
    // Doubled because each pass moves the block twice, once in and once out.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()) * 2);
}
BENCHMARK(BM_RawBlock)->Arg(1 << 20);

void BM_EnvelopeRoundTrip(benchmark::State& state)
{
    CEnvelopeContainer out, in;
    out.m_iCount = 100;
    for (int i = 0; i < 100; ++i)
        for (int k = 0; k < 4; ++k) out.m_Points[i][k] = float(i * 4 + k);
    // Shared by all passes, unlike in BM_RawBlock, so the Rewind before WriteObject is needed to
    // write over the previous image instead of continuing after it.
    CStorage s;
    for (auto _ : state) {
        s.Rewind();
        s.WriteObject(&out);
        s.Rewind();
        s.ReadObject(&in);
        benchmark::DoNotOptimize(in.m_Points[99][3]);
    }
    // The 1600 is the point data, 100 points of 4 floats at 4 bytes each; the final 2 counts the
    // write and the read.
    state.SetBytesProcessed(int64_t(state.iterations()) * (4 + 24 + 1600) * 2);
}
BENCHMARK(BM_EnvelopeRoundTrip);

}   // namespace
