/*
 * Renders in blocks of 256 frames: each block hands over the queued notes that fall in it, pulls
 * the pattern once and copies what the recorder logged during that pull. Queue and results count
 * absolute frames, and m_lFrame converts them to and from offsets inside a block. Sample rate,
 * tempo and step length are globals, set by the constructor and put back to their defaults by the
 * destructor, so rigs have to be used one after another.
 */
#pragma once
// A small patch around one "Pattern": the module pulls a recorder (which plays a sine at the
// frequency it receives while its gate is open), the test queues host notes at absolute frames,
// and the rig collects the events the recorder reads (with absolute frames), the frequency
// signal it receives and the audio that comes back through the pattern.
#include <cstdio>
#include <vector>

#include "../notepitch/Recorder.h"
#include "Box.h"
#include "HostTiming.h"
#include "Instrument.h"
#include "MidiEvents.h"
#include "modules/controllers/Pattern.h"

struct PatEvent {
    long frame;
    int note, velocity, status, kind, flags;
};

class PatternRig {
public:
    explicit PatternRig(CRecorder::Output output = CRecorder::kConstant, int bpm = 120, int rate = 44100)
    {
        g_iSampleRate = rate;
        g_iTempo = bpm;
        // At 44100 Hz and 120 BPM a step is 44100 x 60 / (120 x 4) = 5512.5 samples.
        g_fStepLength = DefaultStepLength(rate, bpm);
        m_pPatch = new CInstrument;
        m_pEvents = m_pPatch->m_pEvents;
        m_pPat = new CNotePattern;
        m_pRec = new CRecorder(output, 0.25f);
        std::snprintf(m_aBoxes[0].m_szName, kBoxNameSize, "Controller1");
        std::snprintf(m_aBoxes[1].m_szName, kBoxNameSize, "Generator1");
        m_aBoxes[0].m_pMachine = m_pPat;
        m_aBoxes[1].m_pMachine = m_pRec;
        m_pPat->m_pInstrument = m_pPatch;
        m_pPat->m_iBoxIndex = 2;
        m_pRec->m_pInstrument = m_pPatch;
        m_pRec->m_iBoxIndex = 0;
        m_pPat->m_pInputs[0] = &m_aBoxes[1];
        m_pPat->m_fAmounts[0] = 1.0f;
        m_pPat->m_iInputCount = 1;
        m_pPat->m_pFirstInput = &m_aBoxes[1];
    }
    ~PatternRig()
    {
        // The machines point to the patch, so they go before it.
        delete m_pPat;
        delete m_pRec;
        delete m_pPatch;
        g_iTempo = kDefaultTempo;
        g_iSampleRate = kDefaultSampleRate;
        g_fStepLength = DefaultStepLength(kDefaultSampleRate, kDefaultTempo);
    }
    // The destructor deletes raw pointers, so a copy would delete them a second time.
    PatternRig(const PatternRig&) = delete;
    PatternRig& operator=(const PatternRig&) = delete;

    void Set(CParam* p, float value) { p->m_fValue = p->m_fValue2 = value; }

    // Only queues. Entries are neither sorted nor removed, so queue them in frame order; one whose
    // frame lies before m_lFrame is never delivered.
    void Send(long frame, int status, int d1, int d2, int kind = -1, int flags = 0)
    {
        m_Pending.push_back({frame, d1, d2, status, kind, flags});
    }
    void NoteOn(long frame, int note, int velocity = 100) { Send(frame, 0x90, note, velocity); }
    // A release is a note-on status with velocity 0, the form NoteOffs() looks for.
    void NoteOff(long frame, int note) { Send(frame, 0x90, note, 0); }

    // Renders whole blocks until at least `frames` frames were rendered.
    void RenderUntil(long frames)
    {
        while (m_lFrame < frames) Block();
    }
    void Block()
    {
        m_pPatch->m_lBlock++;
        m_pEvents->Clear();
        for (const PatEvent& e : m_Pending) {
            // The range is half open: frame 256 goes to the second block at offset 0, not to the
            // first.
            if (e.frame < m_lFrame || e.frame >= m_lFrame + 256) continue;
            MidiEvent& r = m_pEvents->m_Events[m_pEvents->m_iCount++];
            r.data1 = (uint8_t)e.note;
            r.data2 = (int8_t)e.velocity;
            r.kind = (int8_t)e.kind;
            r.flags = (uint8_t)e.flags;
            r.status = (uint8_t)e.status;
            r.offset = (int)(e.frame - m_lFrame);
        }
        m_pPatch->m_lEventTotal += m_pEvents->m_iCount;
        CSignalBuffer* out = m_pPat->GetData(256);
        const RecBlock& b = m_pRec->Last();
        for (const RecEvent& e : b.events)
            m_Events.push_back({m_lFrame + e.offset, e.data1, e.data2, e.status, e.kind, e.flags});
        // A missing signal is stored as zeros, which keeps the index in m_Pitch and m_Out equal to
        // the absolute frame.
        for (int i = 0; i < 256; i++) {
            m_Pitch.push_back(b.hasPitch && (size_t)i < b.pitch.size() ? b.pitch[(size_t)i] : 0.0f);
            m_Out.push_back(out ? out->m_pLeft[i] : 0.0f);
        }
        // Comes last, since the offsets above are relative to the start of this block.
        m_lFrame += 256;
    }

    // Note-ons the chain received (velocity above 0), in order.
    std::vector<PatEvent> NoteOns() const
    {
        std::vector<PatEvent> r;
        for (const PatEvent& e : m_Events)
            if ((e.status & 0xF0) == 0x90 && e.velocity > 0) r.push_back(e);
        return r;
    }
    std::vector<PatEvent> NoteOffs() const
    {
        std::vector<PatEvent> r;
        for (const PatEvent& e : m_Events)
            if ((e.status & 0xF0) == 0x90 && e.velocity == 0) r.push_back(e);
        return r;
    }

    CInstrument* m_pPatch;
    CMidiEvents* m_pEvents;
    CNotePattern* m_pPat;
    CRecorder* m_pRec;
    CBox m_aBoxes[2];
    std::vector<PatEvent> m_Pending;
    std::vector<PatEvent> m_Events;
    std::vector<float> m_Pitch;
    std::vector<float> m_Out;
    long m_lFrame = 0;
};
