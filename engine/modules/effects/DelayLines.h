#pragma once
// The delay-line and oscillator primitives of the effect modules (the reverb engine is built
// from them):
//
// - KDLine: a fractional delay line read by linear interpolation, KAllpass the diffuser on it;
// - MDelayLine > MModDelayLine > MSVRAP1ModDelayLine: a circular buffer with pointer-based
//   reads, a read position moved by a sine oscillator, and that read interpolated by a
//   first-order allpass;
// - KSineLfo: the recursive sine oscillator that moves the modulated read position.
//
// All are plain single-threaded objects owned by one module instance. The buffers are sized
// on the main thread (or when a voice is created); the per-sample operations only move
// indices or pointers and never allocate. Everything is 32-bit float but the oscillator's
// state, which is double.
#include <cstdint>

// ---------------------------------------------------------------------------------------
// KDLine: `length` positions of a float buffer (one spare float after them), a write index
// and a read index that move on together, so the delay set by SetDelay stays.
class KDLine {
public:
    KDLine();
    virtual ~KDLine();
    KDLine(const KDLine&) = delete;
    KDLine& operator=(const KDLine&) = delete;

    // length = n (at least 1), n + 1 zeroed floats, indices and last output 0. False when the
    // memory cannot be had: the line then has no buffer and Process returns 0.
    bool Init(int n);
    // The same in memory the owner lends: n + 1 floats at `storage`, zeroed here and never freed
    // by the line (null storage leaves the line without a buffer).
    void InitIn(float* storage, int n);
    // Reads D samples behind the write index (0 <= D < length; outside values are held to
    // that range, NaN counts as 0): linear interpolation between the samples ceil(D) and
    // ceil(D) - 1 old; D = 0 returns the sample just written.
    void SetDelay(float delay);
    // SetDelay's two steps: the delay held to 0 ... length - 1 (NaN as 0), and the read index
    // and fraction it gives with the write index at w.
    float HeldDelay(float delay) const
    {
        const float longest = (float)(m_iLength - 1);
        if (!(delay > 0.0f)) delay = 0.0f;   // also NaN
        if (delay > longest) delay = longest;
        return delay;
    }
    void ReadAt(int w, float heldDelay, int* read, float* fraction) const
    {
        float pos = (float)w - heldDelay;
        if (pos < 0.0f) pos += (float)m_iLength;
        int i = (int)pos;
        if (i >= m_iLength) i = m_iLength - 1;   // a position a rounding step below the length
        *read = i;
        *fraction = pos - (float)i;
    }

    // Writes x, then reads the delayed value (also kept as the last output).
    float Process(float x)
    {
        if (!m_pBuffer) return 0.0f;
        m_pBuffer[m_iWrite] = x;
        if (++m_iWrite >= m_iLength) m_iWrite = 0;
        const int r = m_iRead;
        int next = r + 1;
        if (next >= m_iLength) next = 0;
        m_iRead = next;
        const float out = m_fComplement * m_pBuffer[r] + m_fFraction * m_pBuffer[next];
        m_fLastOutput = out;
        return out;
    }

    int m_iWrite;   // next buffer index written
    float m_fFraction;   // weight of the sample after the read index
    float m_fComplement;   // 1 - fraction
    int m_iLength;   // positions in use
    float* m_pBuffer;   // length + 1 floats, owned
    int m_iRead;   // index of the older of the two samples read
    float m_fLastOutput;   // the last value read (a diffuser's feedback state)
    bool m_bBorrowed;   // the buffer is the owner's memory
};

// The diffuser: v = x - g y (y the previous delayed value), the line takes v, and the result is
// the delayed value plus the input plus g v.
class KAllpass : public KDLine {
public:
    KAllpass();   // no buffer yet (Init or InitIn), coefficient 0.5
    explicit KAllpass(int n);   // Init(n), coefficient 0.5
    float Process(float x)
    {
        const float v = x - m_fCoefficient * m_fLastOutput;
        const float d = KDLine::Process(v);
        return d + x + m_fCoefficient * v;
    }

    float m_fCoefficient;
};

// A line's running state held in locals, for a block loop that runs a line with a buffer
// sample by sample as KDLine::Process does: taken from the line, put back after the loop.
struct KLineRun {
    explicit KLineRun(const KDLine& l)
        : buffer(l.m_pBuffer), length(l.m_iLength), write(l.m_iWrite), read(l.m_iRead), last(l.m_fLastOutput),
          fraction(l.m_fFraction), complement(l.m_fComplement)
    {
    }
    // KDLine::Process on the locals.
    float Process(float x)
    {
        buffer[write] = x;
        if (++write >= length) write = 0;
        const int r = read;
        if (++read >= length) read = 0;
        last = complement * buffer[r] + fraction * buffer[read];
        return last;
    }
    // The indices and last output back into the line; the read weights too when the loop
    // placed its reads.
    void PutBack(KDLine& l, bool placed) const
    {
        l.m_iWrite = write;
        l.m_iRead = read;
        l.m_fLastOutput = last;
        if (placed) {
            l.m_fFraction = fraction;
            l.m_fComplement = complement;
        }
    }

    float* const buffer;
    const int length;
    int write, read;
    float last, fraction, complement;
};

// ---------------------------------------------------------------------------------------
// The pointer-based lines. Module is their common root.
class Module {
public:
    virtual ~Module() {}
};

class MDelayLine : public Module {
public:
    MDelayLine();
    ~MDelayLine() override;
    MDelayLine(const MDelayLine&) = delete;
    MDelayLine& operator=(const MDelayLine&) = delete;

    virtual void Clear();   // zeroes every sample; the pointers stay
    virtual int64_t GetSizeBytes() const { return m_lLength * 4; }

    // Resizes a block whose 32-bit size in bytes precedes it: 0 frees it (p becomes null), the
    // same size keeps it, another size moves the contents (as far as they fit) into a new block
    // whose further bytes are zero. A block that cannot be had leaves the old one in place and
    // returns false.
    static bool ResizeBuffer(float*& p, int64_t bytes);

    // Lends the line `floats` floats at `block` for its samples (the first float keeps the size
    // word, as in the line's own blocks): the line drops its buffer, and from then on its
    // placements put the buffer there while it fits (contents kept as far as they fit, the rest
    // zeroed) and leave it without a buffer when it does not. The line never frees lent memory.
    // A null block ends the loan: the line is then without a buffer and allocates its own again.
    void Borrow(float* block, int64_t floats);

    // A delay of n samples (negative counts as 0): length n + 11, contents kept as far as they
    // fit, the write pointer at the buffer start and the read pointer n samples behind it.
    void SetLength(int64_t n);

    // Stores x at the write pointer and moves it on.
    void Write(float x)
    {
        if (!m_pBuffer) return;
        *m_pWrite = x;
        if (++m_pWrite >= m_pEnd) m_pWrite -= m_lLength;
    }
    // Stores n samples, as n calls of Write.
    void WriteBlock(const float* x, int64_t n);
    // The sample written d samples before the last one (Tap(0) is the last one); d is held
    // within 0 ... length - 1.
    float Tap(int64_t d) const
    {
        if (!m_pBuffer) return 0.0f;
        if ((uint64_t)d >= (uint64_t)m_lLength) d = d < 0 ? 0 : m_lLength - 1;
        const float* p = m_pWrite - 1 - d;
        if (p < m_pBuffer) p += m_lLength;
        return *p;
    }

    float* m_pBuffer;   // the samples (preceded by their size in bytes), or null
    float* m_pEnd;   // buffer + length
    int64_t m_lLength;   // samples: the delay plus 11 guard samples
    float* m_pWrite;
    float* m_pRead;
    int64_t m_lDelay;   // the delay last set (modulated lines: base delay + depth)
    float* m_pStorage;   // lent memory (size word first), or null
    int64_t m_lStorageFloats;

protected:
    // Sizes the buffer for a delay of n and places both pointers; false (no buffer) when the
    // memory cannot be had.
    bool Place(int64_t n);
};

class KSineLfo;

class MModDelayLine : public MDelayLine {
public:
    MModDelayLine();
    // Base delay b (negative counts as 0): the buffer holds b + depth + 11 samples, the read
    // pointer stands b + depth behind the write pointer; returns the new read offset, the
    // buffer position around which the next modulated read is placed.
    float SetDelay(int b);
    // A depth of m samples; ignored unless it is below the base delay (and not negative).
    void SetModDepth(int m);
    void SetLfo(KSineLfo* lfo) { m_pLfo = lfo; }
    // Samples between two oscillator steps (at least 1).
    void SetLfoPeriod(int64_t period) { m_lLfoPeriod = period > 0 ? period : 1; }

    float m_fReadOffset;
    int m_iBaseDelay;
    int m_iDepth;
    KSineLfo* m_pLfo;   // not owned
    int64_t m_lLfoPeriod;
};

class MSVRAP1ModDelayLine : public MModDelayLine {
public:
    MSVRAP1ModDelayLine();   // period 1, counter 1000: the first read steps the oscillator
    void Clear() override;   // also the previous output

    // One sample of modulated output: at every oscillator step the read pointer jumps to
    // depth x the oscillator's value around the read offset, in between it moves on one
    // sample per call; the value is interpolated by a first-order allpass.
    inline float Read();
    // One sample at the read pointer as SetDelay or SetModDepth placed it.
    float ReadUnmodulated()
    {
        if (!m_pBuffer) return 0.0f;
        const float y = *m_pRead;
        if (++m_pRead >= m_pEnd) m_pRead -= m_lLength;
        m_fPrevious = y;
        return y;
    }

    int m_iCounter;
    float m_fFraction;
    float m_fPrevious;
};

// ---------------------------------------------------------------------------------------
// KSineLfo: s(k+1) = 2 cos(w) s(k) - s(k-1), clipped at +-1 where it restarts from the exact
// values of a unit sine one step past its peak, so it never drifts out of [-1, 1].
class KSineLfo {
public:
    void Init();   // all zero
    // Frequency f at rate r (w = 2 pi f / r), starting phase p degrees: the first Step gives
    // sin(p + w), so at p = 90 it gives cos w.
    void SetRate(float f, float r, float phaseDegrees);
    double Step()
    {
        double v = m_dTwoCos * m_dS1 - m_dS2;
        if (v >= 1.0) {
            v = 1.0;
            m_dS2 = m_dCos;
        } else if (v > -1.0) {
            m_dS2 = m_dS1;
        } else {
            v = -1.0;
            m_dS2 = -m_dCos;
        }
        m_dS1 = v;
        return v;
    }

    float m_fFrequency;
    double m_dTwoCos;   // 2 cos w
    double m_dS1;   // current output
    double m_dS2;   // previous output
    double m_dCos;   // cos w
};

inline float MSVRAP1ModDelayLine::Read()
{
    if (!m_pBuffer) return 0.0f;
    if (++m_iCounter >= m_lLfoPeriod) {
        m_iCounter = 0;
        const double v = m_pLfo ? m_pLfo->Step() : 0.0;
        const float pos = (float)m_iDepth * (float)v + m_fReadOffset;
        const int64_t i = pos >= 0.0f ? (int64_t)pos : (int64_t)(pos - 1.0f);
        float* r = m_pBuffer + i;
        if (i < 0) r += m_lLength;
        if (r >= m_pEnd) r -= m_lLength;
        m_pRead = r;
        m_fFraction = pos - (float)i;
        m_fReadOffset += (float)m_lLfoPeriod;
        if (m_fReadOffset >= (float)m_lLength) m_fReadOffset -= (float)m_lLength;
    }
    const float x0 = *m_pRead;
    if (++m_pRead >= m_pEnd) m_pRead -= m_lLength;
    const float x1 = *m_pRead;
    const float y = x0 + m_fFraction * (x1 - m_fPrevious);
    m_fPrevious = y;
    return y;
}
