/*
 * Serialises a bank description into the bytes of a SoundFont 2 file, so that tests can have
 * well-formed images as well as deliberately inconsistent ones. Image() gathers each list in its
 * own Writer, counting the indices that link one list to the next as it goes, then wraps the lists
 * in chunks, the chunks in LISTs and those in one RIFF. Sample data must be laid out first,
 * because the sample headers need the start positions it yields. Override fields replace single
 * sizes or indices while everything around them stays as computed.
 */
#include "Sf2Fixture.h"

#include <cmath>
#include <cstring>

namespace testsupport {

namespace {

// Appends only, low byte first, and never goes back to patch a size, so a body must be complete
// before Chunk or List takes it. No pad byte is added after an odd body; callers supply even
// lengths.
struct Writer {
    std::vector<uint8_t> b;
    void Tag(const char* id) { b.insert(b.end(), id, id + 4); }
    void U8(uint8_t v) { b.push_back(v); }
    void U16(uint16_t v)
    {
        U8((uint8_t)v);
        U8((uint8_t)(v >> 8));
    }
    void U32(uint32_t v)
    {
        U16((uint16_t)v);
        U16((uint16_t)(v >> 16));
    }
    void Name(const std::string& s)
    {
        char n[20] = {};
        std::memcpy(n, s.data(), s.size() < 20 ? s.size() : 20);   // 20 bytes, unterminated when full
        b.insert(b.end(), n, n + 20);
    }
    // A chunk: id, size (or the given size field), the body.
    void Chunk(const char* id, const std::vector<uint8_t>& body, int64_t sizeField = -1)
    {
        Tag(id);
        // Zero counts as an override too; only a negative value selects the real size. The whole
        // body follows either way.
        U32(sizeField >= 0 ? (uint32_t)sizeField : (uint32_t)body.size());
        b.insert(b.end(), body.begin(), body.end());
    }
    void List(const char* form, const std::vector<uint8_t>& body)
    {
        Tag("LIST");
        // The form tag counts towards the size: a 10-byte body gives 14.
        U32((uint32_t)(body.size() + 4));
        Tag(form);
        b.insert(b.end(), body.begin(), body.end());
    }
};

// Zero-terminated text padded to an even length: "ROM" takes 4 bytes, a four-letter name 6.
std::vector<uint8_t> Text(const std::string& s)
{
    std::vector<uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    if (v.size() & 1) v.push_back(0);
    return v;
}

}   // namespace

std::vector<uint8_t> Sf2Bank::Image() const
{
    // INFO.
    Writer info;
    {
        Writer ifil;
        ifil.U16(major);
        ifil.U16(1);
        info.Chunk("ifil", ifil.b);
        info.Chunk("isng", Text("EMU8000"));
        if (withName) info.Chunk("INAM", Text(name), inamSizeField);
        if (irom) info.Chunk("irom", Text("ROM"));
    }
    // Sample data: each sample followed by 46 zero points.
    Writer smpl;
    std::vector<uint32_t> starts;
    for (const Sf2Sample& s : samples) {
        // Counted in 16-bit points, not bytes: after a first sample of 100 points the second
        // starts at 146.
        starts.push_back((uint32_t)(smpl.b.size() / 2));
        for (int16_t p : s.points) smpl.U16((uint16_t)p);
        for (int i = 0; i < 46; ++i) smpl.U16(0);
    }
    Writer sdta;
    sdta.Chunk("smpl", smpl.b, smplSizeField);

    // The nine lists.
    Writer phdr, pbag, pmod, pgen, inst, ibag, imod, igen, shdr;
    uint16_t bags = 0, gens = 0;
    for (const Sf2Preset& p : presets) {
        phdr.Name(p.name);
        phdr.U16(p.program);
        phdr.U16(p.bank);
        // Only the first zone's index is stored; a preset's zones end where the next record's
        // begin, which is why the lists need a terminal record.
        phdr.U16(bags);
        phdr.U32(0);
        phdr.U32(0);
        phdr.U32(0);
        for (const Sf2Zone& z : p.zones) {
            pbag.U16(gens);
            pbag.U16(0);
            ++bags;
            for (const Sf2Gen& g : z) {
                pgen.U16(g.oper);
                pgen.U16(g.amount);
                ++gens;
            }
        }
    }
    phdr.Name("EOP");
    phdr.U16(0);
    phdr.U16(0);
    phdr.U16(terminalPresetBag >= 0 ? (uint16_t)terminalPresetBag : bags);
    phdr.U32(0);
    phdr.U32(0);
    phdr.U32(0);
    pbag.U16(terminalPresetGen >= 0 ? (uint16_t)terminalPresetGen : gens);
    pbag.U16(0);
    pgen.U32(0);
    for (int i = 0; i < 10; ++i) pmod.U8(0);

    // Instrument zones and generators index their own lists, so counting restarts at zero.
    bags = gens = 0;
    for (const Sf2Instrument& in : instruments) {
        inst.Name(in.name);
        inst.U16(bags);
        for (const Sf2Zone& z : in.zones) {
            ibag.U16(gens);
            ibag.U16(0);
            ++bags;
            for (const Sf2Gen& g : z) {
                igen.U16(g.oper);
                igen.U16(g.amount);
                ++gens;
            }
        }
    }
    inst.Name("EOI");
    inst.U16(terminalInstBag >= 0 ? (uint16_t)terminalInstBag : bags);
    ibag.U16(terminalInstGen >= 0 ? (uint16_t)terminalInstGen : gens);
    ibag.U16(0);
    igen.U32(0);
    for (int i = 0; i < 10; ++i) imod.U8(0);

    for (size_t i = 0; i < samples.size(); ++i) {
        const Sf2Sample& s = samples[i];
        const uint32_t start = starts[i];
        shdr.Name(s.name);
        // Header positions count from the start of all sample data, so the relative loop points
        // are shifted by the sample's start; raw values go in unshifted.
        shdr.U32(s.rawStart >= 0 ? (uint32_t)s.rawStart : start);
        shdr.U32(s.rawEnd >= 0 ? (uint32_t)s.rawEnd : start + (uint32_t)s.points.size());
        shdr.U32(s.rawLoopStart >= 0 ? (uint32_t)s.rawLoopStart : start + s.loopStart);
        shdr.U32(s.rawLoopEnd >= 0 ? (uint32_t)s.rawLoopEnd : start + s.loopEnd);
        shdr.U32(s.rate);
        shdr.U8(s.pitch);
        shdr.U8((uint8_t)s.correction);
        shdr.U16(s.link);
        shdr.U16(s.type);
    }
    shdr.Name("EOS");
    for (int i = 0; i < 26; ++i) shdr.U8(0);

    Writer pdta;
    pdta.Chunk("phdr", phdr.b);
    pdta.Chunk("pbag", pbag.b);
    pdta.Chunk("pmod", pmod.b);
    pdta.Chunk("pgen", pgen.b);
    pdta.Chunk("inst", inst.b);
    pdta.Chunk("ibag", ibag.b);
    pdta.Chunk("imod", imod.b);
    pdta.Chunk("igen", igen.b);
    pdta.Chunk("shdr", shdr.b);

    Writer body;
    body.Tag("sfbk");
    body.List("INFO", info.b);
    if (pdtaFirst) body.List("pdta", pdta.b);
    body.List("sdta", sdta.b);
    if (!pdtaFirst) body.List("pdta", pdta.b);
    Writer file;
    file.Tag("RIFF");
    // Excludes the 8 bytes of tag and size. Cutting happens afterwards, so a shortened image still
    // announces its full length.
    file.U32((uint32_t)body.b.size());
    file.b.insert(file.b.end(), body.b.begin(), body.b.end());
    if (cutAt >= 0 && (size_t)cutAt < file.b.size()) file.b.resize((size_t)cutAt);
    return file.b;
}

Sf2Bank SimpleBank(int samples, int frames)
{
    Sf2Bank bank;
    for (int i = 0; i < samples; ++i) {
        Sf2Sample s;
        s.name = "Sample " + std::to_string(i);
        s.points.resize((size_t)frames);
        for (int k = 0; k < frames; ++k)
            s.points[(size_t)k] = (int16_t)(12000.0 * std::sin(2.0 * M_PI * 440.0 * k / 44100.0));
        bank.samples.push_back(s);
        bank.instruments.push_back({"Instrument " + std::to_string(i), {{SampleId(i)}}});
        // Program numbers stop at 127 and carry into the bank: preset 130 becomes program 2 of
        // bank 1.
        bank.presets.push_back(
            {"Preset " + std::to_string(i), (uint16_t)(i & 0x7f), (uint16_t)(i >> 7), {{Instrument(i)}}});
    }
    return bank;
}

}   // namespace testsupport
