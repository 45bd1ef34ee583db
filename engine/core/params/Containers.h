#pragma once
// Data objects that modules and their editors share and that save themselves as objects of
// the chunked format: breakpoint lists (CEnvelopeContainer) and bar arrays (CStickData).
#include "RelaxedWord.h"
#include "Storage.h"

#include <cstdint>

constexpr int kEnvelopeMaxPoints = 100;
constexpr int kEnvelopeVersion = 5;   // format version written by CEnvelopeContainer::Save

// Up to 100 points of four floats (their meaning is the user's: position, value and shape
// values), two marker indices, a scale mask with its quantisation table and a random seed.
class CEnvelopeContainer : public CObj {
public:
    // No points, markers 2 and 2, flag 1, scale mask -1, the unsaved words 0 and -1.0, the
    // seed from rand(), the scale table built.
    CEnvelopeContainer();

    // int 5, marker 1, marker 2, point count, flag, unsigned scale mask, then four floats
    // per point.
    void Save(CStorage* storage) override;
    // Reads what Save writes, and the older versions: below 3 no flag and mask -1; 3 and 4 the
    // flag but mask -1 (a version-3 flag of 0 becomes 1); version 1 has no fourth value (1.0).
    // A count outside 0..100 or a marker outside 0..99 is reported through the storage's
    // Error and bounded (surplus points are stepped over); when the data runs out or is
    // damaged, the container keeps what it held before.
    void Load(CStorage* storage) override;
    // Builds the 12 x 12 table from the scale mask: entry [r][j] is the offset in semitones
    // from semitone j to the nearest allowed semitone of the scale moved up by r semitones
    // (upward first at equal distance), 0 when j is allowed, and -128 (the byte 0x80) when no
    // semitone is allowed at all.
    void UpdateScaleTable();

    // Point edits of the envelope and step editors. After each, both markers lie in
    // 0..count - 1 (0 when the container is empty).
    // Stores (time, value, third, fourth) at index (0..count), moving the points from there up
    // by one; a marker at or after index moves with them. Refused (false) when the container
    // is full or the index lies outside 0..count.
    bool InsertPoint(int index, float time, float value, float third, float fourth);
    // Inserts (time, value, third, 1.0) into the first segment whose two points lie strictly
    // before and after time; false when none does (a time equal to a point's included) or the
    // container is full.
    bool AddPoint(float time, float value, float third);
    // Removes point index (0..count - 1), moving the later points down by one; a marker after
    // index moves down with them. False for an index outside the points.
    bool DeletePoint(int index);
    // Fills points 0..31 from built-in pattern p (0..39, anything else does nothing) and makes
    // the count 64 and the second marker the pattern's length. Notes are placed on a grid of
    // `levels` levels (at least 1); a step sequence (steps) turns notes into full steps (x4,
    // x2 when bipolar, at most 1) and rests into 0, a note pattern marks rests by a third of -1.
    void SetPresetPattern(int p, bool steps, int levels, bool bipolar);

    float m_Points[kEnvelopeMaxPoints][4];
    int m_iCount;   // points in use (0..100)
    // The markers, the change flag and the grid are words a module may write on the audio
    // thread (the "Step" sequencer sets its pattern's loop markers and value grid) while its
    // editor reads them when it paints: relaxed words.
    RelaxedWord<int> m_iMarker1, m_iMarker2;   // two point indices (e.g. sustain/loop start and loop end)
    int m_iFlag;   // 1 initially (the interpolation mode of the curve modules)
    unsigned m_iScaleMask;   // bit n + 1 allows semitone n; all bits = no quantisation
    RelaxedWord<int> m_bChanged;   // not saved (0)
    RelaxedWord<float> m_fGrid;   // not saved (-1.0 = no value grid)
    int m_iSeed;   // not saved: rand() at construction
    int m_iReserved;   // not saved (0)
    int8_t m_iScaleTable[12][12];
    // Undo history of the pattern edits that draw from the seed: seeds pushed before each
    // such edit, the next slot to write (0..63) and how many may be taken back (0..63). Not
    // saved; copied with the rest of the data.
    static constexpr int kSeedHistory = 64;
    int m_aSeedHistory[kSeedHistory];
    // Per pushed seed, the steps (bit i: step i) whose value was exactly 1 or exactly 0
    // before the random change: the wrap into 0..1 maps both ends onto the same value, so
    // taking the change back needs to know which end a step came from.
    uint64_t m_aOnesHistory[kSeedHistory];
    uint64_t m_aZerosHistory[kSeedHistory];
    int m_iHistoryWrite;
    int m_iHistoryDepth;
};

// A pair of equally long float arrays (bar values such as harmonic amplitudes and phases, or
// equaliser bands); the base of the additive spectrum data.
class CStickData : public CObj {
public:
    CStickData();
    ~CStickData() override;

    void Save(CStorage* storage) override {}   // the base saves nothing
    void Load(CStorage* storage) override {}   // and reads nothing
    virtual int GetKind() { return 0; }
    // Stores n, replaces both arrays by arrays of n floats, resets m_bChanged, then Clear.
    // A negative n counts as 0; when the arrays cannot be allocated the count becomes 0.
    virtual void SetCount(int n);
    // Sets both arrays to 0.
    virtual void Clear();
    // SetCount with the other's count, then copies both arrays.
    void CopyFrom(const CStickData& other);

    // Helpers for derived data that store their bars as pairs: an int count, then per entry
    // the A value and the B value. LoadPairs reads into entries 0.. of the current arrays; a
    // stored count outside 0..m_iCount is reported through the storage's Error and bounded
    // (surplus pairs are stepped over). Returns the pairs read, -1 when the read failed.
    void SavePairs(CStorage* storage, int count);
    int LoadPairs(CStorage* storage);

    float* m_pValuesA;
    float* m_pValuesB;
    int m_iCount;   // length of both arrays
    int m_bChanged;   // set by the editors when they change the bars

private:
    CStickData(const CStickData&) = delete;
    CStickData& operator=(const CStickData&) = delete;
};
