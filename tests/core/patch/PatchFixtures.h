/*
 * Lets a test drive a patch with known input and check the result in memory. UseLevel puts a
 * constant into a box, so the rendered output can be compared with that level times the gains on
 * its way. ImageOf turns an object into bytes and ReadImage turns bytes back into a patch box,
 * which leaves room to alter the image in between. MsgRecorder keeps its texts in one static list
 * shared by all recorders. ZipWriter collects entries through Add, and Finish then closes the
 * archive behind them.
 */
#pragma once
// Helpers of the patch, sub-patch and bank tests: a constant-level generator, a message-box
// recorder, a writer of stored zip archives, and patch images.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Box.h"
#include "Instrument.h"
#include "InstrumentBank.h"
#include "MsgBox.h"
#include "PatchBoxes.h"
#include "PatchMachine.h"
#include "SignalBuffer.h"
#include "Storage.h"

// A source module that writes a constant level on every channel.
class CLevelModule : public CMachine {
public:
    explicit CLevelModule(float level = 0.5f) : m_fLevel(level)
    {
        m_pszType = "Level";
        m_iFlags |= kMachineGenerator;
        m_bSource = 1;
        Reset();
    }
    ~CLevelModule() override { ReleaseOutput(); }
    CMachine* CreateVoice(CMachine* master, int voiceIndex) override
    {
        // The voice takes the level held at this moment; a later change of the master's m_fLevel
        // does not reach it.
        CLevelModule* v = new CLevelModule(m_fLevel);
        if (v) v->InitVoice(master, voiceIndex);
        return v;
    }
    CSignalBuffer* GetData(int n) override
    {
        // A buffer returned here is already finished, so it goes back without being filled or
        // scaled again.
        if (CSignalBuffer* done = BeginProcess(n)) return done;
        float* out = GetOutputBuffer(n);
        EvaluateOutputLevel(n);
        CSignalBuffer* o = m_pOutput;
        for (int i = 0; i < o->m_iLength; i++) {
            out[i] = m_fLevel;
            if (o->m_iChannels == 2) o->m_pRight[i] = m_fLevel;
        }
        ApplyOutputGain(n);
        return EndProcess();
    }
    float m_fLevel;
};

// Puts a level module into a patch's box as its selected candidate.
inline CLevelModule* UseLevel(CInstrument* patch, CBox* box, float level)
{
    CLevelModule* m = new CLevelModule(level);
    m->m_pInstrument = patch;
    EXPECT_TRUE(box->AddCandidate(m));
    // The new candidate is the last one: in a box that had three, it gets index 3.
    box->SelectMachine(box->m_iCandidateCount - 1);
    return m;
}

// Records the texts of the message boxes shown while it lives.
class MsgRecorder {
public:
    MsgRecorder()
    {
        MsgBoxSetCallback(&Record);
        // The list is static and outlives each recorder, so texts of an earlier one have to go.
        Texts().clear();
    }
    ~MsgRecorder() { MsgBoxSetCallback(nullptr); }
    static std::vector<std::string>& Texts()
    {
        static std::vector<std::string> texts;
        return texts;
    }
    bool Saw(const std::string& part) const
    {
        for (const std::string& t : Texts())
            if (t.find(part) != std::string::npos) return true;
        return false;
    }

private:
    // The callback is a plain function pointer without an object, hence the static function and
    // list. A null text is stored as an empty string.
    static int Record(const char*, const char* text, const char**, int)
    {
        Texts().push_back(text ? text : "");
        return 1000;
    }
};

// The bytes of an object as the storage writes it.
inline std::vector<unsigned char> ImageOf(CObj* object)
{
    CStorage s;
    s.WriteObject(object);
    return std::vector<unsigned char>(s.m_pBuffer, s.m_pBuffer + s.m_nPos);
}

// Reads an image into a new patch box (null when it is damaged).
inline CInstrumentBox* ReadImage(const std::vector<unsigned char>& bytes)
{
    CStorage s;
    s.SetBuffer(bytes.data(), (unsigned)bytes.size());
    // The caller owns the returned box.
    return CInstrumentBank::ReadPatchImage(&s, "test");
}

// A zip archive of stored (uncompressed) entries.
class ZipWriter {
public:
    void Add(const std::string& name, const std::vector<unsigned char>& data)
    {
        // The offset is taken before any header byte is written. With a one-letter name and 4 data
        // bytes, the first entry takes 30 + 1 + 4 bytes, so the second starts at 35.
        Entry e{name, (uint32_t)crc32(0L, data.data(), (uInt)data.size()), (uint32_t)data.size(),
                (uint32_t)m_Bytes.size()};
        Put32(0x04034b50);
        Put16(20);
        Put16(0);
        Put16(0);
        Put16(0);
        // The DOS date of 1 January 1980, the earliest valid one; a zero month or day would not be
        // a date.
        Put16(0x21);
        Put32(e.crc);
        Put32(e.size);
        Put32(e.size);
        Put16((uint16_t)name.size());
        Put16(0);
        m_Bytes.insert(m_Bytes.end(), name.begin(), name.end());
        m_Bytes.insert(m_Bytes.end(), data.begin(), data.end());
        m_Entries.push_back(e);
    }
    std::vector<unsigned char> Finish()
    {
        uint32_t start = (uint32_t)m_Bytes.size();
        for (const Entry& e : m_Entries) {
            Put32(0x02014b50);
            Put16(20);
            Put16(20);
            Put16(0);
            Put16(0);
            Put16(0);
            Put16(0x21);
            Put32(e.crc);
            Put32(e.size);
            Put32(e.size);
            Put16((uint16_t)e.name.size());
            Put16(0);
            Put16(0);
            Put16(0);
            Put16(0);
            Put32(0);
            Put32(e.offset);
            m_Bytes.insert(m_Bytes.end(), e.name.begin(), e.name.end());
        }
        // Measured before the end record is added, which does not belong to the directory's size.
        uint32_t size = (uint32_t)m_Bytes.size() - start;
        Put32(0x06054b50);
        Put16(0);
        Put16(0);
        Put16((uint16_t)m_Entries.size());
        Put16((uint16_t)m_Entries.size());
        Put32(size);
        Put32(start);
        Put16(0);
        return m_Bytes;
    }

private:
    struct Entry {
        std::string name;
        uint32_t crc, size, offset;
    };
    void Put16(uint16_t v)
    {
        // Zip fields are little-endian, so the low byte goes first whatever the host's byte order.
        m_Bytes.push_back((unsigned char)v);
        m_Bytes.push_back((unsigned char)(v >> 8));
    }
    void Put32(uint32_t v)
    {
        Put16((uint16_t)v);
        Put16((uint16_t)(v >> 16));
    }
    std::vector<unsigned char> m_Bytes;
    std::vector<Entry> m_Entries;
};

inline std::string AsString(const std::vector<unsigned char>& v)
{
    return std::string(v.begin(), v.end());
}
