// blepgen: writes the band-limited step and ramp-corner residual tables as C++ source.
//   blepgen OUTPUT.cpp    write the tables (atomically: temporary file, then rename)
//   blepgen --report      print the measured properties of the design
#include "AtomicFile.h"
#include "BlepDesign.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

using namespace blepgen;

static int Report(const Tables& t)
{
    const std::vector<double>& h = t.impulse;
    size_t peak = 0;
    for (size_t n = 0; n < h.size(); ++n)
        if (h[n] > h[peak]) peak = n;
    const double y0 = h[peak - 1], y1 = h[peak], y2 = h[peak + 1];
    const double at = (double)peak + 0.5 * (y0 - y2) / (y0 - 2.0 * y1 + y2) - 0.5;
    double flat = 0.0;
    for (int i = 0; i <= 420; ++i) flat = std::fmax(flat, std::fabs(ResponseDb(h, i / 1000.0)));
    double moment = 0.0;
    for (size_t n = 0; n < h.size(); ++n) moment += ((double)n - 0.5) * h[n];
    int first = 0;
    while (t.blepValue[(size_t)first] == 0.0f) ++first;
    std::printf("first non-zero entry      %d\n", first);
    std::printf("largest derivative at     %.3f sample periods after the step\n", (at - kStepEntry) / kOversampling);
    std::printf("centre of gravity         entry %.6f\n", moment);
    std::printf("flatness 0..0.42          %.4f dB\n", flat);
    std::printf("response at 0.42/0.45/0.48 %.3f / %.3f / %.2f dB\n", ResponseDb(h, 0.42), ResponseDb(h, 0.45),
                ResponseDb(h, 0.48));
    std::printf("largest from 0.5 on       %.2f dB\n", MaxResponseDb(h, 0.5));
    std::printf("step residual 255/256     %.7f / %.7f (slope at 255 %.7f)\n", t.blepValue[255], t.blepValue[256],
                t.blepSlope[255]);
    size_t hi = 0, lo = 0;
    for (size_t n = 0; n < t.blamp.size(); ++n) {
        if (t.blamp[n] > t.blamp[hi]) hi = n;
        if (t.blamp[n] < t.blamp[lo]) lo = n;
    }
    std::printf("ramp residual largest     %.7f at %zu, smallest %.7f at %zu\n", t.blamp[hi], hi, t.blamp[lo], lo);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: blepgen OUTPUT.cpp | --report\n");
        return 2;
    }
    const Tables t = Build(Design());
    if (std::strcmp(argv[1], "--report") == 0) return Report(t);
    const std::string text = Source(t);
    // Replaced atomically by the engine's writer; a device or FIFO named as the output is
    // written into and stays what it is.
    KAtomicFile file;
    if (file.Open(argv[1], KAtomicFile::kAllowStream) && file.Write(text.data(), text.size()) && file.Commit())
        return 0;
    std::fprintf(stderr, "blepgen: cannot write %s: %s\n", argv[1], file.Problem());
    return 1;
}
