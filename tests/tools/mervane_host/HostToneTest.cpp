// The host tool's --tone: the level of one component measured beside much louder ones, its
// command line, and its report lines.
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "HostAnalysis.h"
#include "HostOptions.h"
#include "HostRun.h"

namespace {

// Tests the tone measurement at three levels: ToneAmplitude on a synthesised buffer, the --tone
// option through the parser, and the printed lines from a HostResult filled in by hand. None of
// them renders audio or loads an engine.
bool Parse(std::vector<std::string> args, HostOptions* o, std::string* error)
{
    args.insert(args.begin(), "mervane-host");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    return ParseHostArguments(int(argv.size()), argv.data(), o, error);
}

}   // namespace

// A quiet component is measured to 0.05 dB beside a full-scale one 2.1 kHz away; an absent one
// is far below.
TEST(HostTone, QuietComponentBesideALoudOne)
{
    const double rate = 44100.0;
    std::vector<float> x(44100);
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = double(i) / rate;
        x[i] = float(std::sin(2.0 * M_PI * 7000.0 * t) + 0.001 * std::sin(2.0 * M_PI * 9100.0 * t + 0.3));
    }
    EXPECT_NEAR(LinearToDb(ToneAmplitude(x.data(), x.size(), 7000.0, rate)), 0.0, 0.05);
    // An amplitude of 0.001 is -60 dB. The 0.05 dB tolerance is about 0.6 % of it, so the
    // full-scale tone at 7000 Hz may leak no more than roughly 6e-6 into this result.
    EXPECT_NEAR(LinearToDb(ToneAmplitude(x.data(), x.size(), 9100.0, rate)), -60.0, 0.05);
    EXPECT_LT(LinearToDb(ToneAmplitude(x.data(), x.size(), 5000.0, rate)), -120.0);
    // A single sample is too short to measure and gives exactly 0.
    EXPECT_EQ(ToneAmplitude(x.data(), 1, 1000.0, rate), 0.0);
}

TEST(HostTone, CommandLine)
{
    HostOptions o;
    std::string error;
    ASSERT_TRUE(Parse({"--tone", "9100", "--tone", "7000.5"}, &o, &error)) << error;
    ASSERT_EQ(o.tones.size(), 2u);
    EXPECT_EQ(o.tones[0], 9100.0);
    EXPECT_EQ(o.tones[1], 7000.5);
    for (const char* bad : {"0", "-5", "nan", "inf", "192001", "1kHz", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Parse({"--tone", bad}, &o, &error));
        EXPECT_NE(error.find("--tone"), std::string::npos) << error;
    }
    std::vector<std::string> many;
    // The <= adds one tone more than kHostMaxTones, which the parser must refuse.
    for (int i = 0; i <= kHostMaxTones; ++i) many.insert(many.end(), {"--tone", "100"});
    EXPECT_FALSE(Parse(many, &o, &error));
}

// Both report forms list each tone per channel.
TEST(HostTone, ReportLines)
{
    HostOptions o;
    HostResult r;
    r.left.assign(16, 0.0f);
    r.right.assign(16, 0.0f);
    r.windowEnd = 16;
    HostResult::Tone t;
    t.hz = 9100.0;
    t.amplitude[0] = 0.001;
    // Zero amplitude has no finite level: the text report shows -inf, and the JSON shows null
    // because JSON has no infinity.
    t.amplitude[1] = 0.0;
    r.tones.push_back(t);
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    ASSERT_NE(f, nullptr);
    PrintReport(o, r, f);
    PrintJson(o, r, f);
    // open_memstream guarantees text and size only after a flush or close, so the stream is closed
    // before they are read. The buffer belongs to the caller and is freed once copied.
    std::fclose(f);
    const std::string out(text, size);
    std::free(text);
    EXPECT_NE(out.find("tone     9100.00 Hz: left -60.00 dBFS, right -inf dBFS"), std::string::npos) << out;
    EXPECT_NE(out.find("{\"hz\": 9100, \"left_dbfs\": -60, \"right_dbfs\": null}"), std::string::npos) << out;
}
