// The VST 3 base's parameter container at the size the VST 3 plug-in uses: a program-change
// parameter, 128 automatable parameters and 2080 hidden controller proxies.
#include "Parameters.h"
#include "Units.h"
#include "Vst3Strings.h"

#include <benchmark/benchmark.h>

#include <cstdio>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

void Fill(ParameterContainer& c, Parameter* program)
{
    program->addRef();
    c.addParameter(program);
    char title[64];
    for (int i = 0; i < 128; ++i) {
        std::snprintf(title, sizeof title, "Param %d", i + 1);
        c.addParameter(title, nullptr, 0, 0.5, ParameterInfo::kCanAutomate, (ParamID)(i + 1));
    }
    for (int ch = 0; ch < 16; ++ch)
        for (int k = 0; k < 130; ++k) {
            std::snprintf(title, sizeof title, "MIDI CC %d|%d", ch, k);
            c.addParameter(title, nullptr, 0, 0.5, ParameterInfo::kCanAutomate | ParameterInfo::kIsHidden,
                           (ParamID)(129 + ch * 130 + k));
        }
}

// Removing everything and adding it again, as a refresh of all titles and values does.
void BM_RebuildAllParameters(benchmark::State& state)
{
    IPtr<ProgramList> list = IPtr<ProgramList>::adopt(new ProgramList("Bank", 0, kRootUnitId));
    for (int i = 0; i < 128; ++i) list->addProgram("Prog");
    IPtr<Parameter> program = IPtr<Parameter>::adopt(list->getParameter());
    ParameterContainer c;
    for (auto _ : state) {
        c.removeAll();
        c.reserve(2209);
        Fill(c, program.get());
        benchmark::DoNotOptimize(c.getParameterCount());
    }
}
BENCHMARK(BM_RebuildAllParameters);

// A host reading and writing values by id.
void BM_SetAndGetById(benchmark::State& state)
{
    IPtr<ProgramList> list = IPtr<ProgramList>::adopt(new ProgramList("Bank", 0, kRootUnitId));
    IPtr<Parameter> program = IPtr<Parameter>::adopt(list->getParameter());
    ParameterContainer c;
    Fill(c, program.get());
    ParamID id = 1;
    double sum = 0.;
    for (auto _ : state) {
        Parameter* p = c.getParameter(id);
        p->setNormalized(0.25);
        sum += p->getNormalized();
        id = id * 7 % 2209;
    }
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(BM_SetAndGetById);

// Value to text and back, as a host's generic editor does.
void BM_TextRoundTrip(benchmark::State& state)
{
    IPtr<Parameter> p = IPtr<Parameter>::adopt(new RangeParameter("Gain", 1, "dB", -48., 12., 0.));
    double v = 0.3, back = 0.;
    String128 s;
    for (auto _ : state) {
        p->toString(v, s);
        p->fromString(s, back);
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_TextRoundTrip);

}   // namespace
