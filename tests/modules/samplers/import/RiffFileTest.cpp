// The RIFF chunk reader under the SoundFont parser: a search finds the first chunk, in file order
// from the start and entering every list, whose id or form type it names, and stops at the first
// header that cannot be read or lies beyond the RIFF chunk. The reader walks a file's headers
// once and answers later searches from that walk, so every search is compared here with a plain
// walk over the file's bytes, over whole, cut and damaged banks and a file with more chunks than
// the reader records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Sf2Fixture.h"
#include "TestSupport.h"
#include "WavFixture.h"
#include "modules/samplers/SoundFont.h"

namespace riffwalk {

using Bytes = std::vector<uint8_t>;

uint32_t Le32(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

uint32_t Id(const char* id)
{
    return Le32((const uint8_t*)id);
}

struct Found {
    int result = 3;
    uint32_t id = 0, size = 0, form = 0;
    uint64_t dataPos = 0;
};

// A header of the file at pos, as the format lays it out; false when the file holds too little
// of it.
bool HeaderAt(const Bytes& f, uint64_t pos, Found* h)
{
    if (pos + 8 > f.size()) return false;
    h->id = Le32(&f[pos]);
    h->size = Le32(&f[pos + 4]);
    h->form = 0;
    h->dataPos = pos + 8;
    if (h->id == Id("RIFF") || h->id == Id("LIST")) {
        if (h->size < 4 || pos + 12 > f.size()) return false;
        h->form = Le32(&f[pos + 8]);
        h->size -= 4;
        h->dataPos = pos + 12;
    }
    return true;
}

// The search, walked over the bytes from the start every time.
Found PlainFind(const Bytes& f, const char* id)
{
    const uint32_t want = Id(id);
    Found h;
    if (!HeaderAt(f, 0, &h) || h.id != Id("RIFF")) return Found{};
    const uint64_t end = std::min<uint64_t>(8 + (uint64_t)h.size + 4, f.size());
    for (;;) {
        if (h.id == want || (h.form != 0 && h.form == want)) {
            h.result = 0;
            return h;
        }
        uint64_t next = h.dataPos;
        if (h.id == Id("RIFF") || h.id == Id("LIST")) {
            if (h.dataPos + 8 > end) return Found{};
        } else {
            next = h.dataPos + h.size;
            if (next > end) return Found{};
        }
        if (!HeaderAt(f, next, &h) || h.dataPos > end) return Found{};
    }
}

Bytes Chunk(const char* id, const Bytes& data)
{
    Bytes out(id, id + 4);
    const uint32_t n = (uint32_t)data.size();
    for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(n >> (8 * i)));
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() & 1) out.push_back(0);
    return out;
}

Bytes List(const char* kind, const char* form, const std::vector<Bytes>& chunks)
{
    Bytes body(form, form + 4);
    for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
    Bytes out(kind, kind + 4);
    const uint32_t n = (uint32_t)body.size();
    for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(n >> (8 * i)));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

void PutLe32(Bytes* f, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) (*f)[at + i] = (uint8_t)(v >> (8 * i));
}

const char* const kIds[] = {"RIFF", "sfbk", "LIST", "INFO", "ifil", "isng", "irom", "INAM", "ICMT", "junk",
                            "j000", "j063", "j064", "j065", "j299", "sdta", "smpl", "pdta", "phdr", "pbag",
                            "pmod", "pgen", "inst", "ibag", "imod", "igen", "shdr", "tail", "none"};

// Every search on one open reader, in two orders, against the plain walk; after a hit, what
// the reader reads next is the chunk's data.
void ExpectSameSearches(const testsupport::TempDir& dir, const Bytes& f, const std::string& what)
{
    SCOPED_TRACE(what);
    const std::string path = dir.file("riff.bin");
    ASSERT_TRUE(testsupport::WriteBytes(path, f));
    KRiffFile riff;
    if (riff.Open(path.c_str()) != 0) {
        EXPECT_NE(PlainFind(f, "RIFF").result, 0) << "the reader refused a file the walk reads";
        return;
    }
    const int n = (int)(sizeof kIds / sizeof kIds[0]);
    for (int pass = 0; pass < 2; ++pass) {
        for (int k = 0; k < n; ++k) {
            const char* id = kIds[pass == 0 ? k : n - 1 - k];
            SCOPED_TRACE(id);
            const Found want = PlainFind(f, id);
            ASSERT_EQ(riff.Find(id), want.result);
            if (want.result != 0) continue;
            EXPECT_EQ(riff.Id(), want.id);
            EXPECT_EQ(riff.Size(), want.size);
            EXPECT_EQ(riff.FormType(), want.form);
            EXPECT_EQ(riff.DataPosition(), want.dataPos);
            uint8_t got[6] = {};
            const size_t read = riff.Read(got, 2, 3);
            const size_t left = want.dataPos < f.size() ? f.size() - want.dataPos : 0;
            ASSERT_EQ(read, std::min<size_t>(left, 6) / 2);
            EXPECT_EQ(std::memcmp(got, f.data() + want.dataPos, read * 2), 0);
        }
    }
}

}   // namespace riffwalk

TEST(RiffFile, SearchesFindWhatAPlainWalkFinds)
{
    using namespace riffwalk;
    testsupport::TempDir dir;
    const Bytes bank = testsupport::SimpleBank(3, 50).Image();
    ExpectSameSearches(dir, bank, "whole bank");
    {
        testsupport::Sf2Bank b = testsupport::SimpleBank(2, 20);
        b.pdtaFirst = true;
        ExpectSameSearches(dir, b.Image(), "lists before the sample data");
    }

    // Cut anywhere.
    for (size_t cut = 0; cut < bank.size(); cut += 5)
        ExpectSameSearches(dir, Bytes(bank.begin(), bank.begin() + (long)cut), "cut at " + std::to_string(cut));

    // Every header's size field damaged: zero, under a form type, one off, to the end, huge.
    std::vector<size_t> headers;
    for (size_t pos = 0; pos + 8 <= bank.size(); ++pos) {
        const uint32_t id = Le32(&bank[pos]);
        for (const char* known : kIds)
            if (id == Id(known)) headers.push_back(pos);
    }
    ASSERT_GE(headers.size(), 15u);
    for (size_t at : headers) {
        const uint32_t size = Le32(&bank[at + 4]);
        for (uint32_t v : {0u, 3u, 4u, 5u, size - 1, size + 1, size + 2, (uint32_t)(bank.size() - at - 8),
                           (uint32_t)(bank.size() - at), 0x7FFFFFFFu, 0xFFFFFFFFu}) {
            Bytes f = bank;
            PutLe32(&f, at + 4, v);
            ExpectSameSearches(dir, f, "size of the header at " + std::to_string(at) + " = " + std::to_string(v));
        }
    }

    // A RIFF chunk that ends before the file does, and one with a list for a form type.
    {
        Bytes f = bank;
        PutLe32(&f, 4, (uint32_t)(bank.size() / 2));
        ExpectSameSearches(dir, f, "RIFF ends in the middle");
        f = bank;
        std::memcpy(&f[8], "LIST", 4);
        ExpectSameSearches(dir, f, "form type LIST");
    }
}

// Many chunks, of one id or of more different ids than the reader notes (it reads on from the
// file for the others), and runs of empty chunks longer than the reader's window.
TEST(RiffFile, AFileOfManyChunksIsSearchedToItsEnd)
{
    using namespace riffwalk;
    testsupport::TempDir dir;
    for (int junk : {50, 58, 59, 60, 61, 100, 300, 1200}) {
        for (bool distinct : {false, true}) {
            if (distinct && junk > 300) continue;
            std::vector<Bytes> info = {Chunk("ifil", {2, 0, 1, 0})};
            for (int i = 0; i < junk; ++i) {
                char id[16];
                std::snprintf(id, sizeof id, "j%03d", i);
                info.push_back(Chunk(distinct ? id : "junk", Bytes(junk > 300 ? 0 : 2 * (i % 3), (uint8_t)i)));
            }
            info.push_back(Chunk("INAM", {'x', 0}));
            Bytes body = List("RIFF", "sfbk",
                              {List("LIST", "INFO", info), List("LIST", "sdta", {Chunk("smpl", Bytes(8, 1))}),
                               List("LIST", "pdta", {Chunk("phdr", Bytes(38, 2)), Chunk("shdr", Bytes(46, 3))}),
                               Chunk("tail", {9})});
            const std::string what = std::to_string(junk) + (distinct ? " different" : " equal") + " chunks";
            ExpectSameSearches(dir, body, what);
            // The same with the RIFF chunk ending inside the sample data list.
            PutLe32(&body, 4, (uint32_t)(body.size() - 100));
            ExpectSameSearches(dir, body, what + ", RIFF cut short");
        }
    }
}
