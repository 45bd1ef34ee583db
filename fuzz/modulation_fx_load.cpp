// Loads arbitrary bytes into a "Phaser", "PitchShift" or "Repeater" module (the first byte picks
// the type) the way a patch load does (stored values of any size, NaN included), then renders
// blocks of several lengths, mono and stereo, with note-ons, note-offs (legato and voice events
// among them) and controller 123, and through a voice clone. Every block has its length and
// finite samples, and the module's positions stay inside its lines and tables.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "FilterFuzzRig.h"
#include "Param.h"
#include "Storage.h"
#include "modules/effects/Phaser.h"
#include "modules/effects/PitchShift.h"
#include "modules/effects/Repeater.h"

using filterfuzz::Check;
using filterfuzz::CheckBlock;

namespace {

bool Inside(CMachine* m)
{
    if (CPhaser* p = dynamic_cast<CPhaser*>(m)) {
        for (const KPhaserChannel& c : p->m_Channel)
            if (c.m_iStages < 1 || c.m_iStages > KPhaserChannel::kMaxStages || !(c.m_fCoefficient < 1.0f) ||
                !(c.m_fCoefficient > -1.0f))
                return false;
        return true;
    }
    if (CPitchShift* s = dynamic_cast<CPitchShift*>(m)) {
        for (const KShifterUnit& u : s->m_Unit)
            if (u.m_iFade < 0 || u.m_iFade > CPitchShift::kTableSize || u.m_iReload < 0 || u.m_iFadeCount < 0 ||
                u.m_iFadeCount > CPitchShift::kTableSize || !std::isfinite(u.m_fShift))
                return false;
        return true;
    }
    if (CRepeater* r = dynamic_cast<CRepeater*>(m)) {
        if (r->m_iPlaying < 0 || r->m_iPlaying > 1 || r->m_iHeld < 0 || r->m_iHeld > 256) return false;
        if (r->m_lPhase != CRepeater::kIdle &&
            (r->m_lPhase < 0 || r->m_lPhase >= (int64_t)CRepeater::kLineLength << 32))
            return false;
        for (int k = 0; k < 2; k++)
            for (const KDLine_Simple* l : {&r->m_LineL[k], &r->m_LineR[k]})
                if (l->m_iLength != CRepeater::kLineLength || l->m_iWrite < 0 || l->m_iWrite >= l->m_iLength)
                    return false;
        return true;
    }
    return false;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    CMachine* m = nullptr;
    switch (data[0] % 3) {
    case 0: m = new CPhaser; break;
    case 1: m = new CPitchShift; break;
    default: m = new CRepeater; break;
    }
    if (!m) return 0;
    CStorage s;
    s.SetBuffer(data + 1, (unsigned)(size - 1));
    s.ReadObject(m);
    Check(Inside(m));

    testsupport::ModuleHarness h(m);
    h.SetTempo(data[0] & 0x80 ? 300 : 120);
    h.SetInput(testsupport::Signal::Sine(490.0, 1.0f), testsupport::Signal::Sine(3000.0, 0.9f));
    h.SetVoiceNumber(0);
    CMachine* voice = m->CreateVoice(m, 0);
    const uint8_t pick = size > 2 ? data[size - 1] : 0;
    for (int channels : {1, 2}) {
        m->m_iChannels = channels;
        for (int block = 0; block < 16; ++block) {
            h.NextBlock();
            const int n = block % 5 == 1 ? 100 : 256;
            if (block == 0) h.BlockEvent(3, 0x90, 60, 100, -1, 0);
            if (block == 2) h.BlockEvent(0, 0x90, 64, 90, 1, 2 | (pick & 1));
            if (block == 5 + (pick & 7)) h.BlockEvent(50, 0xB0, 123, 0, -2, 0);
            if (block == 9) h.BlockEvent(20, 0x90, 60, 0, -1, 0);
            if (block == 12 + (pick >> 5)) h.BlockEvent(99, 0x90, 67, 127, -1, 0);
            CheckBlock(h.Pull(n), n);
            Check(Inside(m));
            if (voice) {
                CheckBlock(h.Pull(n, voice), n);
                Check(Inside(voice));
            }
        }
    }
    delete voice;
    h.Release();
    delete m;
    return 0;
}
