// ResetForReuse of the sample players: a module that was loaded (samples, stored chunk,
// parameters with sources), cloned and rendered at every oversampling and quality path, once
// reset, is field by field the module a constructor gives: every byte of the module equal to
// a new one's but its own blocks' addresses, and those blocks (parameters, records, record
// input, work buffer, grain table) equal byte by byte too. Both modules are built in zeroed
// memory, and every block this program allocates starts zeroed (below), so that bytes no
// field sets (padding, the unused end of a name) compare equal. After that, both render the
// same bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Box.h"
#include "CountingNew.h"
#include "Instrument.h"
#include "MidiEvents.h"
#include "ModuleHarness.h"
#include "Param.h"
#include "SignalBuffer.h"
#include "Storage.h"
#include "WavFixture.h"
#include "modules/samplers/Granular.h"
#include "modules/samplers/Sampler.h"

// Every form of new in this program: a zeroed block.
void* CountedAllocation(size_t n)
{
    if (n == 0) n = 1;
    void* p = std::malloc(n);
    if (p) std::memset(p, 0, n);
    return p;
}

namespace {

// A module built in zeroed, aligned memory (deleted in place).
template <class M>
class Placed {
public:
    Placed()
    {
        m_pMemory = std::aligned_alloc(64, Size());
        std::memset(m_pMemory, 0, Size());
        module = new (m_pMemory) M;
    }
    ~Placed()
    {
        module->~M();
        std::free(m_pMemory);
    }
    Placed(const Placed&) = delete;
    Placed& operator=(const Placed&) = delete;
    static size_t Size() { return (sizeof(M) + 63) / 64 * 64; }

    M* module;

private:
    void* m_pMemory;
};

struct Span {
    size_t offset, size;
};

template <class T, class F>
Span FieldOf(const T* object, const F& field)
{
    return {size_t((const char*)&field - (const char*)object), sizeof field};
}

// The offsets at which two objects' bytes differ, outside the skipped fields; a word that
// points into its own object compares as the offset it points at.
std::string ByteDifferences(const void* a, const void* b, size_t size, const std::vector<Span>& skip)
{
    std::vector<uint8_t> x(size), y(size);
    std::memcpy(x.data(), a, size);
    std::memcpy(y.data(), b, size);
    for (const Span& s : skip) {
        std::memset(x.data() + s.offset, 0, s.size);
        std::memset(y.data() + s.offset, 0, s.size);
    }
    const uintptr_t ax = (uintptr_t)a, bx = (uintptr_t)b;
    for (size_t i = 0; i + sizeof(uintptr_t) <= size; i += sizeof(uintptr_t)) {
        uintptr_t p, q;
        std::memcpy(&p, x.data() + i, sizeof p);
        std::memcpy(&q, y.data() + i, sizeof q);
        if (p >= ax && p < ax + size && q >= bx && q < bx + size) {
            p -= ax;
            q -= bx;
            std::memcpy(x.data() + i, &p, sizeof p);
            std::memcpy(y.data() + i, &q, sizeof q);
        }
    }
    std::ostringstream out;
    int shown = 0;
    for (size_t i = 0; i < size && shown < 12; ++i) {
        if (x[i] == y[i]) continue;
        out << " +" << i << " (" << int(x[i]) << " vs " << int(y[i]) << ")";
        ++shown;
    }
    return out.str();
}

std::string SignalBufferDifferences(const CSignalBuffer* a, const CSignalBuffer* b)
{
    if (!a || !b) return a == b ? "" : " one buffer missing";
    std::string d = ByteDifferences(a, b, sizeof *a,
                                    {FieldOf(a, a->m_pLeft), FieldOf(a, a->m_pRight), FieldOf(a, a->m_pAlloc),
                                     FieldOf(a, a->m_pChannel), FieldOf(a, a->m_pHistory)});
    // Each channel's aligned start inside its array (where depends on the array's address),
    // each pointer at the same place from it, and the same samples from there.
    auto aligned = [](const CSignalBuffer* s, int c) {
        return !s->m_pAlloc[c] ? !s->m_pChannel[c]
                               : s->m_pChannel[c] >= s->m_pAlloc[c] && s->m_pChannel[c] < s->m_pAlloc[c] + 16;
    };
    for (int c = 0; c < 2; ++c)
        if (!aligned(a, c) || !aligned(b, c) || !a->m_pAlloc[c] != !b->m_pAlloc[c]) d += " channel " + std::to_string(c);
    auto where = [](const CSignalBuffer* s, const float* p) -> long {
        if (!p) return -1;
        for (int c = 0; c < 2; ++c)
            if (s->m_pChannel[c] && p >= s->m_pChannel[c] && p <= s->m_pChannel[c] + s->m_iAllocFrames[c])
                return c * 1000000L + long(p - s->m_pChannel[c]);
        return -2;
    };
    const float* pa[] = {a->m_pLeft, a->m_pRight, a->m_pHistory[0], a->m_pHistory[1]};
    const float* pb[] = {b->m_pLeft, b->m_pRight, b->m_pHistory[0], b->m_pHistory[1]};
    for (int i = 0; i < 4; ++i)
        if (where(a, pa[i]) != where(b, pb[i])) d += " pointer " + std::to_string(i);
    for (int c = 0; c < 2; ++c) {
        if (a->m_pChannel[c] && b->m_pChannel[c] && a->m_iAllocFrames[c] == b->m_iAllocFrames[c] &&
            std::memcmp(a->m_pChannel[c], b->m_pChannel[c], sizeof(float) * a->m_iAllocFrames[c]))
            d += " samples of channel " + std::to_string(c);
    }
    return d;
}

int IndexOf(const CMachine* m, const CParam* p)
{
    for (int i = 0; i < m->m_iParamCount; ++i)
        if (m->m_pParams[i] == p) return i;
    return p ? -2 : -1;
}

// The parameters, the records and the record input of two players.
std::string PlayerBlockDifferences(const CSamplePlayer* a, const CSamplePlayer* b)
{
    std::ostringstream out;
    if (a->m_iParamCount != b->m_iParamCount) out << " parameter count";
    for (int i = 0; i < a->m_iParamCount && i < b->m_iParamCount; ++i) {
        const CParam* p = a->m_pParams[i];
        const CParam* q = b->m_pParams[i];
        if (!p || !q) {
            if (p != q) out << " parameter " << i << " missing";
            continue;
        }
        const std::string d = ByteDifferences(p, q, sizeof *p,
                                              {FieldOf(p, p->m_pModBuffer), FieldOf(p, p->m_pOwner),
                                               FieldOf(p, p->m_pMachine), FieldOf(p, p->m_pDepthParam)});
        if (!d.empty()) out << " parameter " << i << " (" << p->m_pszName << "):" << d;
        if ((p->m_pOwner == a) != (q->m_pOwner == b) || (p->m_pOwner != a && p->m_pOwner != nullptr) ||
            (q->m_pOwner != b && q->m_pOwner != nullptr))
            out << " owner of " << i;
        if ((p->m_pMachine == a) != (q->m_pMachine == b) || (!p->m_pMachine) != (!q->m_pMachine))
            out << " module of " << i;
        if (IndexOf(a, p->m_pDepthParam) != IndexOf(b, q->m_pDepthParam)) out << " depth link of " << i;
        const std::string m = SignalBufferDifferences(p->m_pModBuffer, q->m_pModBuffer);
        if (!m.empty()) out << " modulation buffer of " << i << ":" << m;
    }
    if (a->m_nSamples != b->m_nSamples) out << " record count";
    for (int i = 0; i < kMaxSamples; ++i) {
        const CSampleInfo* r = a->m_pSamples[i];
        const CSampleInfo* s = b->m_pSamples[i];
        if (!r || !s) {
            if (r != s) out << " record " << i << " missing";
            continue;
        }
        const std::string d = ByteDifferences(r, s, sizeof *r, {FieldOf(r, r->m_pData)});
        if (!d.empty()) out << " record " << i << ":" << d;
        const std::string e = ByteDifferences(r->m_pData, s->m_pData, sizeof *r->m_pData,
                                              {FieldOf(r->m_pData, r->m_pData->m_pData)});
        if (!e.empty()) out << " record data block " << i << ":" << e;
        if (r->m_pData->m_nSize != s->m_pData->m_nSize ||
            (r->m_pData->m_nSize && std::memcmp(r->Data(), s->Data(), r->m_pData->m_nSize)))
            out << " record data " << i;
    }
    const std::string d = SignalBufferDifferences(a->m_pRecordInput, b->m_pRecordInput);
    if (!d.empty()) out << " record input:" << d;
    return out.str();
}

// Each parameter field names the parameter at the same list index.
template <class M>
std::string ParamFieldDifferences(const M* a, const M* b, std::initializer_list<CParam* M::*> fields)
{
    std::ostringstream out;
    int k = 0;
    for (CParam* M::*f : fields) {
        if (IndexOf(a, a->*f) != IndexOf(b, b->*f) || IndexOf(a, a->*f) < 0) out << " parameter field " << k;
        ++k;
    }
    return out.str();
}

template <class M>
std::vector<Span> PlayerSkips(const M* m, std::initializer_list<CParam* M::*> fields)
{
    std::vector<Span> skip = {FieldOf(m, m->m_pParams), FieldOf(m, m->m_pOut), FieldOf(m, m->m_pSamples),
                              FieldOf(m, m->m_pSample), FieldOf(m, m->m_pRecordInput), FieldOf(m, m->m_pWork)};
    for (CParam* M::*f : fields) skip.push_back(FieldOf(m, m->*f));
    return skip;
}

const std::initializer_list<CParam* CSampler::*> kSamplerParams = {
    &CSampler::m_pStart, &CSampler::m_pFreq,   &CSampler::m_pLoop,   &CSampler::m_pTrigger, &CSampler::m_pLength,
    &CSampler::m_pDelta, &CSampler::m_pZoom,   &CSampler::m_pScale,  &CSampler::m_pPos,     &CSampler::m_pSmpTrig,
    &CSampler::m_pMulti, &CSampler::m_pRamp,   &CSampler::m_pHQ,     &CSampler::m_pSample,  &CSampler::m_pOut};
const std::initializer_list<CParam* CGranular::*> kGranularParams = {
    &CGranular::m_pSize,     &CGranular::m_pRate,     &CGranular::m_pShape,   &CGranular::m_pSpeed,
    &CGranular::m_pFreq,     &CGranular::m_pMode,     &CGranular::m_pTrigger, &CGranular::m_pZoom,
    &CGranular::m_pScale,    &CGranular::m_pPos,      &CGranular::m_pSmpTrig, &CGranular::m_pMulti,
    &CGranular::m_pPan,      &CGranular::m_pGrainFreq, &CGranular::m_pHQ,     &CGranular::m_pSync,
    &CGranular::m_pSpread,   &CGranular::m_pRandPos,  &CGranular::m_pRandFreq, &CGranular::m_pRandSize,
    &CGranular::m_pRandPan,  &CGranular::m_pSample,   &CGranular::m_pOut};

std::string Differences(const CSampler* a, const CSampler* b)
{
    std::string d = ByteDifferences(a, b, sizeof *a, PlayerSkips(a, kSamplerParams));
    d += PlayerBlockDifferences(a, b) + ParamFieldDifferences(a, b, kSamplerParams);
    constexpr size_t kWork = 16 + 256 * 2 * 16 + 16;   // the render buffer's values
    if (!a->m_pWork != !b->m_pWork || (a->m_pWork && std::memcmp(a->m_pWork, b->m_pWork, kWork * sizeof(float))))
        d += " work buffer";
    return d;
}

std::string Differences(const CGranular* a, const CGranular* b)
{
    std::vector<Span> skip = PlayerSkips(a, kGranularParams);
    skip.push_back(FieldOf(a, a->m_pGrains));
    skip.push_back(FieldOf(a, a->m_GrainBlock.m_pData));
    std::string d = ByteDifferences(a, b, sizeof *a, skip);
    d += PlayerBlockDifferences(a, b) + ParamFieldDifferences(a, b, kGranularParams);
    constexpr size_t kWork = 2 * (16 + 256 * 2 * 16 + 16);   // two channels of the render buffer
    if (!a->m_pWork != !b->m_pWork || (a->m_pWork && std::memcmp(a->m_pWork, b->m_pWork, kWork * sizeof(float))))
        d += " work buffer";
    const size_t grains = sizeof(CGranular::Grain) * CGranular::kMaxGrains;
    if (!a->m_pGrains != !b->m_pGrains || (a->m_pGrains && std::memcmp(a->m_pGrains, b->m_pGrains, grains)))
        d += " grain table";
    if (a->m_pGrains != (void*)a->m_GrainBlock.m_pData || b->m_pGrains != (void*)b->m_GrainBlock.m_pData)
        d += " grain table block";
    return d;
}

// Pushes a pitch and a phase signal into a module and its clones and pulls their blocks, with
// notes, on a harness patch at 8000 Hz.
template <class M>
class Player {
public:
    explicit Player(M* m) : harness(nullptr, 8000), module(m)
    {
        module->m_pInstrument = harness.Patch();
        box.m_pMachine = module;
        for (int v = 0; v < 3; ++v) {
            drivers[v].m_pInputs[0] = &box;
            drivers[v].m_iInputCount = 1;
            drivers[v].m_iVoiceIndex = v - 1;
            drivers[v].m_iVoiceNumber = v - 1;
        }
    }
    ~Player() { module->m_pInstrument = nullptr; }

    // Blocks of 256, 100 and 256 frames at signal factor 1 and 16, each voice, with notes.
    std::vector<float> Play(float hz, int voices)
    {
        std::vector<float> out;
        for (int k : {1, 16}) {
            pitch.Init(256, true, k);
            phase.Init(256, true, k);
            for (int i = 0; i < pitch.m_iCapacity; ++i) {
                pitch.m_pLeft[i] = hz;
                phase.m_pLeft[i] = 0.25f;
            }
            for (int block = 0; block < 3; ++block) {
                harness.NextBlock();
                harness.BlockEvent(0, 0x90, 60, 100, -1, 0);
                harness.BlockEvent(17, 0x90, 64, 90, 1, 2);
                if (block == 2) harness.BlockEvent(90, 0x90, 60, 0, -1, 0);
                const int n = block == 1 ? 100 : 256;
                for (int v = 0; v < voices; ++v) {
                    drivers[v].PropagateTriggerSignals(block == 2 ? nullptr : &pitch, v == 0 ? &phase : nullptr, false,
                                                       drivers[v].m_iVoiceNumber);
                    M* voice = v == 0 ? module : static_cast<M*>(module->m_pVoices[v - 1]);
                    if (!voice) continue;
                    const CSignalBuffer* o = voice->GetData(n);
                    if (!o) continue;
                    out.insert(out.end(), o->m_pLeft, o->m_pLeft + n);
                    if (o->m_iChannels == 2) out.insert(out.end(), o->m_pRight, o->m_pRight + n);
                }
            }
        }
        return out;
    }

    testsupport::ModuleHarness harness;
    M* module;
    CBox box;
    CMachine drivers[3];
    CSignalBuffer pitch, phase;
};

std::vector<uint8_t> WavImage(int channels, int bits, bool loop)
{
    testsupport::WavFixture wav;
    wav.channels = channels;
    wav.bits = bits;
    wav.rate = 11025;
    wav.loop = loop;
    wav.loopStart = 100;
    wav.loopEnd = 900;
    const std::vector<float> sine = testsupport::SineSamples(330.0, 0.5, 1200, 11025.0);
    std::vector<float> values;
    for (float x : sine)
        for (int c = 0; c < channels; ++c) values.push_back(c ? -x : x);
    return wav.Image(values);
}

// Everything a fuzz input can do to a player: samples of both widths and channel counts, a
// stored chunk read back, every parameter moved, a modulation source named, clones, and
// renders at both signal factors, in "HQ", in stereo.
template <class M>
void Dirty(M* m)
{
    const std::vector<uint8_t> mono = WavImage(1, 16, true), stereo = WavImage(2, 24, false);
    ASSERT_TRUE(m->LoadSampleImage(0, mono.data(), mono.size(), "mono"));
    ASSERT_TRUE(m->AddSample());
    ASSERT_TRUE(m->LoadSampleImage(1, stereo.data(), stereo.size(), "stereo"));
    for (int i = 0; i < m->m_iParamCount; ++i) {
        CParam* p = m->m_pParams[i];
        p->SetValue(p->m_fMin + (p->m_fMax - p->m_fMin) * (i % 3 == 0 ? 1.0f : 0.37f));
        p->m_bChanged = 0;
    }
    m->m_pParams[1]->ToggleModSource("LFO 1");
    m->m_pParams[1]->m_iMidiAmounts = 0x10203040;
    m->m_iChannels = 2;
    m->SetVoiceCount(2);
    {
        Player<M> player(m);
        player.Play(523.0f, 3);
    }
    // The chunk read back over it, then more blocks with one clone.
    CStorage chunk;
    chunk.WriteObject(m);
    chunk.Rewind();
    ASSERT_TRUE(chunk.ReadObject(m));
    m->SetVoiceCount(1);
    Player<M> player(m);
    player.Play(97.0f, 2);
    std::strcpy(m->m_szName, "Sampler 2");
    m->m_iBoxIndex = 3;
}

// The parameters of a module.
std::set<const void*> ParamBlocks(const CMachine* m)
{
    return std::set<const void*>(m->m_pParams, m->m_pParams + m->m_iParamCount);
}

template <class M>
void ExpectResetEqualsNew()
{
    Placed<M> kept, fresh;
    Dirty(kept.module);
    if (::testing::Test::HasFatalFailure()) return;
    const std::set<const void*> blocks = ParamBlocks(kept.module);
    kept.module->ResetForReuse();
    EXPECT_EQ(Differences(kept.module, fresh.module), "");
    // Its parameters made again on the blocks it had.
    for (const void* b : ParamBlocks(kept.module)) EXPECT_EQ(blocks.count(b), 1u) << "a parameter block made anew";

    // Both play the same: a stored chunk, a clone, every path.
    CStorage chunk;
    {
        Placed<M> source;
        Dirty(source.module);
        chunk.WriteObject(source.module);
    }
    std::vector<float> sound[2];
    M* both[2] = {kept.module, fresh.module};
    for (int i = 0; i < 2; ++i) {
        chunk.Rewind();
        ASSERT_TRUE(chunk.ReadObject(both[i]));
        both[i]->SetVoiceCount(1);
        Player<M> player(both[i]);
        sound[i] = player.Play(440.0f, 2);
    }
    ASSERT_FALSE(sound[0].empty());
    ASSERT_EQ(sound[0].size(), sound[1].size());
    EXPECT_EQ(std::memcmp(sound[0].data(), sound[1].data(), sound[0].size() * sizeof(float)), 0)
        << "the reset module plays other samples";
    // And once more after a second reset.
    kept.module->ResetForReuse();
    Placed<M> again;
    EXPECT_EQ(Differences(kept.module, again.module), "");
}

// A module that served as a voice clone, once its master lets it go and it is reset, is a new
// module of its own: its master's records are not its to delete.
template <class M>
void ExpectResetCloneEqualsNew()
{
    Placed<M> master, clone, fresh;
    // The clone as SetVoiceCount makes one (NewVoice, then its output buffer), in zeroed memory.
    clone.module->InitVoice(master.module, 0);
    clone.module->MakeOutputBuffer();
    master.module->m_pVoices[0] = clone.module;
    master.module->m_iVoiceCount = master.module->m_iVoiceAlloc = 1;
    Dirty(master.module);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(master.module->m_pVoices[0], clone.module);
    ASSERT_EQ(clone.module->m_pSamples[1], master.module->m_pSamples[1]) << "the clone plays its master's list";
    master.module->m_pVoices[0] = nullptr;
    clone.module->ResetForReuse();
    EXPECT_EQ(Differences(clone.module, fresh.module), "");
    EXPECT_NE(master.module->m_pSamples[1], nullptr);
    EXPECT_NE(master.module->m_pSamples[1]->Data(), nullptr) << "the master keeps its records";
}

TEST(ResetForReuse, AClonePlayedThroughEveryPathIsANewModule)
{
    ExpectResetCloneEqualsNew<CSampler>();
    ExpectResetCloneEqualsNew<CGranular>();
}

TEST(ResetForReuse, ASamplerPlayedThroughEveryPathIsANewOne)
{
    ExpectResetEqualsNew<CSampler>();
}

TEST(ResetForReuse, AGranularPlayedThroughEveryPathIsANewOne)
{
    ExpectResetEqualsNew<CGranular>();
}

}   // namespace
