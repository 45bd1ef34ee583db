#include "CMPE.h"

#include "KSynth_Interface.h"

bool CMPE::ProcessRPN(const uint8_t msg[3], int channel, KSynth_Interface* engine)
{
    const int k = msg[1] & 0x7F;
    const int v = msg[2] & 0x7F;
    channel &= 0x0F;
    return m_kind == kShellVst3 ? ProcessVst3(k, v, channel, engine) : ProcessAudioUnit(k, v, channel, engine);
}

// The VST 3 shell follows RPN selections on every channel and also swallows the fine data
// entry of RPN 0.
bool CMPE::ProcessVst3(int k, int v, int channel, KSynth_Interface* engine)
{
    if (k == 101) {
        m_wSelectedRPN = uint16_t((v << 8) | (m_wSelectedRPN & 0x00FF));
        return true;
    }
    if (k == 100) {
        m_wSelectedRPN = uint16_t((m_wSelectedRPN & 0xFF00) | v);
        return true;
    }
    if (k == 99 || k == 98) {
        m_wSelectedRPN = kRpnNone;   // NRPN: passed on, but no RPN is selected any more
        return false;
    }
    if (k == 6 && m_wSelectedRPN == kRpnPitchBendRange) {
        if (channel == 1 && engine) engine->SetMPEPitchBendRange(v);
        return true;
    }
    if (k == 38) return m_wSelectedRPN == kRpnPitchBendRange;
    if (channel != 0 || k != 6) return false;
    // Data entry on the manager channel with an RPN other than 0 selected.
    if (m_wSelectedRPN != kRpnMpeConfiguration) return true;
    if (v > 15) return true;
    m_bMPEEnabled = v != 0;
    if (engine) engine->SetMPE(v != 0, 0, v);
    return true;
}

// The Audio Unit shell follows RPN selections on the manager channel only and passes the
// fine data entry on.
bool CMPE::ProcessAudioUnit(int k, int v, int channel, KSynth_Interface* engine)
{
    if (k == 100 || k == 101) {
        if (channel != 0) return false;
        if (k == 101)
            m_wSelectedRPN = uint16_t((v << 8) | (m_wSelectedRPN & 0x00FF));
        else
            m_wSelectedRPN = uint16_t((m_wSelectedRPN & 0xFF00) | v);
        return true;
    }
    if (k == 99 || k == 98) {
        m_wSelectedRPN = kRpnNone;
        return false;
    }
    if (k != 6) return false;
    if (m_wSelectedRPN == kRpnPitchBendRange) {
        if (channel == 1 && engine) engine->SetMPEPitchBendRange(v);
        return true;
    }
    if (channel != 0) return false;
    if (m_wSelectedRPN != kRpnMpeConfiguration) return true;
    if (v > 15) return true;
    if (engine) engine->SetMPE(v != 0, 0, v);
    return true;
}
