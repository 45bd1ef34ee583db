#pragma once
// KDownsampler: brings a signal rendered at 16 (or 8) times the sample rate back to the sample
// rate through a cascade of polyphase allpass halfband stages, each halving the rate:
//   stage 1 (16x -> 8x)   2 coefficients
//   stage 2 (8x -> 4x)    3 coefficients
//   stage 3 (4x -> 2x)    4 coefficients
//   stage 4 (2x -> 1x)   12 coefficients
// Every stage runs on four-float vectors. Lanes 0 and 2 are the path of the earlier sample of
// each input pair, lanes 1 and 3 the path of the later one; each lane is a first-order allpass
// section y = (x - y') a + x', lanes 2 and 3 continuing the chains of lanes 0 and 1 one step
// later. A stage's output is the mean of the two paths.
//
// Generators in their high-quality mode put 16 samples per output sample (Put16, or the ring
// and Decimate16 directly); the wave folder and the soft clipper put 8 (Put8 or Decimate8),
// which run stages 2 to 4 only. No allocation, no locks.

typedef float KFloat4 __attribute__((vector_size(16)));

class alignas(16) KDownsampler {
public:
    // Zeroes all memories and buffers, loads the coefficients, points the ring pointer at the
    // ring and sets the ring index to 0. Owners call it from their constructors.
    void Init();
    // The initialiser of the 8-to-1 users; gives exactly the state of Init.
    void Init8() { Init(); }

    // Stores one 16x sample; after every 16th it decimates the ring and returns true with the
    // output sample in *out.
    bool Put16(float x, float* out) { return Put<16>(x, out); }
    // Stores one 8x sample in the first half of the ring; after every 8th it decimates and
    // returns true with the output sample in *out.
    bool Put8(float x, float* out) { return Put<8>(x, out); }

    // The 16 ring samples (oldest first) to one output sample: all four stages.
    float Decimate16();
    // Eight 8x samples (oldest first) to one output sample: stages 2, 3 and 4.
    float Decimate8(const float* in);
    // Put16 and Put8: stores one sample in slot (index mod N); after every Nth it decimates the
    // ring's first N samples and returns true with the output sample in *out.
    template <int N>
    bool Put(float x, float* out)
    {
        m_fRing[m_iRingIndex & (N - 1)] = x;
        if (m_iRingIndex >= N - 1) {
            m_iRingIndex = 0;
            *out = N == 16 ? Decimate16() : Decimate8(m_fRing);
            return true;
        }
        ++m_iRingIndex;
        return false;
    }

    // One step of a stage with G coefficient groups over the input pair (x0 earlier, x1
    // later). p points at the stage's interleaved vectors m0, c0, m1, c1, ..., mG.
    template <int G>
    static inline float StageStep(KFloat4* p, float x0, float x1)
    {
        KFloat4 v = {x0, x1, p[2 * G][0], p[2 * G][1]};
        for (int g = 0; g < G; ++g) {
            KFloat4 t = v;
            v = (v - p[2 * g + 2]) * p[2 * g + 1] + p[2 * g];
            p[2 * g] = t;
        }
        p[2 * G] = v;
        return (v[2] + v[3]) * 0.5f;
    }

    KFloat4 m_vUnused0;
    KFloat4 m_vStage4[7];   // memory 0, coefficients 1 0 3 2, memory 1, 5 4 7 6, memory 2, 9 8 11 10, memory 3
    KFloat4 m_vUnused1;
    KFloat4 m_vStage3[3];   // memory 0, coefficients 1 0 3 2, memory 1
    KFloat4 m_vUnused2;
    KFloat4 m_vStage2[3];   // memory 0, coefficients 1 0 (1.0) 2, memory 1
    KFloat4 m_vUnused3;
    KFloat4 m_vStage1[3];   // memory 0, coefficients 1 0 (0) (0), memory 1
    float m_fStage3Out[2];
    float m_fStage2Out[4];
    float m_fStage1Out[8];
    float m_fRing[16];   // 16x input ring (the 8x users take its first 8 slots)
    float* m_pRing;   // points at m_fRing
    int m_iRingIndex;   // next slot to write
};
