// WAV files: writing and reading back in each format, the chunk walk, loops, and images whose
// sizes lie or that end early.
#include "KFile.h"
#include "KWavFile.h"
#include "TestSupport.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

using testsupport::TempDir;

namespace {

// Appends the low 16 bits of v, low byte first as RIFF stores numbers. Higher bits are dropped,
// which is why the int fields in Fmt can be passed straight in.
void Put16(std::string& s, uint32_t v)
{
    s += (char)(v & 0xff);
    s += (char)((v >> 8) & 0xff);
}
// Writes the low half before the high half, so 0x12345678 comes out as the bytes 78 56 34 12.
void Put32(std::string& s, uint32_t v)
{
    Put16(s, v & 0xffff);
    Put16(s, v >> 16);
}

// Builds the 16-byte body of a "fmt " chunk, with block align and byte rate derived from the other
// values. Stereo 16 bit at 44100 Hz gives an align of 2 * 16 / 8 = 4 and a byte rate of 176400.
std::string Fmt(int tag, int channels, int rate, int bits)
{
    std::string f;
    int align = channels * bits / 8;
    Put16(f, tag);
    Put16(f, channels);
    Put32(f, rate);
    Put32(f, rate * align);
    Put16(f, align);
    Put16(f, bits);
    return f;
}

// Builds the body of a "smpl" chunk: 28 zero bytes, the loop count at offset 28 and a zero word,
// 36 bytes together. A nonzero count adds a single 24-byte loop record whatever the count is, so
// callers pass 0 or 1. Start and end then sit at offsets 44 and 48.
std::string Smpl(uint32_t loops, uint32_t start, uint32_t end)
{
    std::string s(28, '\0');
    Put32(s, loops);
    Put32(s, 0);
    if (loops) {
        Put32(s, 0);
        Put32(s, 0);
        Put32(s, start);
        Put32(s, end);
        Put32(s, 0);
        Put32(s, 0);
    }
    return s;
}

// A RIFF image of the given chunks; odd chunks get their pad byte.
std::string Riff(const std::vector<std::pair<std::string, std::string>>& chunks)
{
    // The RIFF size covers everything after the size field, so "WAVE" has to be part of the body
    // that is measured.
    std::string body = "WAVE";
    for (const auto& c : chunks) {
        body += c.first;
        Put32(body, (uint32_t)c.second.size());
        body += c.second;
        // The pad byte counts towards the RIFF size but not towards the chunk's own size, which
        // was written above from the unpadded length.
        if (c.second.size() & 1) body += '\0';
    }
    std::string s = "RIFF";
    Put32(s, (uint32_t)body.size());
    return s + body;
}

// Keeps the image and its reader together, because the tests compare the reader's data pointer
// with the bounds of the image. The image is declared first, so it is filled before wav opens it
// and destroyed after wav. The result of opening is not checked here; tests judge it by what the
// getters report.
struct Parsed {
    std::string image;
    KWavFile wav;
    explicit Parsed(std::string bytes) : image(std::move(bytes))
    {
        wav.OpenFromMemory(image.data(), (unsigned)image.size());
    }
};

// One frame sample of a 441 Hz sine, full scale 0.8, channel c.
float Source(size_t frame, int c)
{
    // The channel number shifts the phase by one radian, so swapped or duplicated channels would
    // show up as large errors.
    return 0.8f * (float)std::sin(2 * M_PI * 441.0 * (double)frame / 44100.0 + c);
}

std::string Encode(int bits, float v)
{
    std::string s;
    if (bits == 16) {
        Put16(s, (uint16_t)(int16_t)std::lrint(v * 32767.0f));
    } else if (bits == 24) {
        int32_t x = (int32_t)std::lrint(v * 8388607.0f);
        s += (char)(x & 0xff);
        s += (char)((x >> 8) & 0xff);
        s += (char)((x >> 16) & 0xff);
    } else {
        // Float samples are copied bit for bit, which is why the 32-bit cases can ask for a
        // tolerance of 0.
        s.append((const char*)&v, 4);
    }
    return s;
}

float Decode(int bits, const unsigned char* p)
{
    if (bits == 16) return (float)(int16_t)(p[0] | (p[1] << 8)) / 32767.0f;
    if (bits == 24) {
        // Places the three bytes at the top of a 32-bit word so that the shift back down extends
        // the sign: ff ff ff becomes 0xffffff00, which is -256, and then -1.
        int32_t x = (int32_t)((uint32_t)p[0] << 8 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 24) >> 8;
        return (float)x / 8388607.0f;
    }
    float f;
    std::memcpy(&f, p, 4);
    return f;
}

}   // namespace

TEST(Wav, RoundTripInEachFormat)
{
    // The tag is the format the reader should report: 1 for the integer formats and 3 for 32-bit
    // float. Create is not given it and has to derive it from the bit depth.
    struct Case {
        int channels, bits, rate, tag;
        double tolerance;
    } cases[] = {
        {1, 16, 44100, 1, 1.0 / 32767},   {2, 16, 48000, 1, 1.0 / 32767}, {1, 24, 96000, 1, 1.0 / 8388607},
        {2, 24, 44100, 1, 1.0 / 8388607}, {1, 32, 22050, 3, 0.0},         {2, 32, 44100, 3, 0.0},
    };
    // 1001 frames make ten full blocks and a last one of a single frame, so the sizes in the
    // header must be the sum of unequal writes.
    const size_t frames = 1001;
    TempDir dir;
    for (const Case& c : cases) {
        // Each case writes to the same path, so from the second one on, the writer also has to
        // replace an existing file.
        std::string path = dir.file("out.wav");
        KWavFile out;
        ASSERT_TRUE(out.Create(path.c_str(), c.channels, c.bits, c.rate));
        for (size_t i = 0; i < frames; i += 100) {   // blocks of 100 frames, the last one short
            std::string block;
            for (size_t f = i; f < frames && f < i + 100; ++f)
                for (int ch = 0; ch < c.channels; ++ch) block += Encode(c.bits, Source(f, ch));
            ASSERT_TRUE(out.Write(block.data(), (unsigned)block.size()));
        }
        ASSERT_TRUE(out.Finish());

        KFile file;
        ASSERT_EQ(file.Open(path.c_str()), 1);
        const unsigned bytes = (unsigned)(frames * c.channels * c.bits / 8);
        ASSERT_EQ((unsigned)file.GetLength(), 44 + bytes);
        // Declared after file, so the buffer that in is given outlives it.
        KWavFile in;
        in.OpenFromMemory(file.GetBuffer(), (unsigned)file.GetLength());
        EXPECT_EQ(in.GetFormatTag(), c.tag);
        EXPECT_EQ(in.GetChannels(), c.channels);
        EXPECT_EQ(in.GetSampleRate(), c.rate);
        EXPECT_EQ(in.GetBits(), c.bits);
        EXPECT_EQ(in.GetBlockAlign(), c.channels * c.bits / 8);
        EXPECT_EQ(in.m_Header.byteRate, (uint32_t)(c.rate * c.channels * c.bits / 8));
        // The 44-byte header less the 8 bytes of "RIFF" and the size field itself leaves 36.
        EXPECT_EQ(in.m_Header.riffSize, bytes + 36);
        ASSERT_EQ(in.GetFrames(), frames);
        EXPECT_FALSE(in.IsTruncated());
        EXPECT_FALSE(in.m_bLoop);
        std::vector<unsigned char> data(bytes);
        // With 0 as the second argument the whole data is expected, so the buffer must already
        // hold that many bytes.
        ASSERT_EQ(in.ReadData(data.data(), 0), bytes);
        double worst = 0;
        for (size_t f = 0; f < frames; ++f)
            for (int ch = 0; ch < c.channels; ++ch) {
                // Samples are interleaved by channel: in 16-bit stereo, frame 10 of channel 1
                // starts at byte (10 * 2 + 1) * 2 = 42.
                float v = Decode(c.bits, &data[(f * c.channels + ch) * (c.bits / 8)]);
                worst = std::fmax(worst, std::fabs(v - Source(f, ch)));
            }
        EXPECT_LE(worst, c.tolerance + 1e-9) << c.channels << "ch " << c.bits << " bit";
    }
}

TEST(Wav, HeaderOfAStereoFloatFile)
{
    TempDir dir;
    KWavFile out;
    ASSERT_TRUE(out.Create(dir.file("f.wav").c_str(), 2, 32, 44100));
    // 2000 floats are 8000 bytes, or 1000 stereo frames of 8 bytes each. The file is then 44 +
    // 8000 = 8044 bytes, the RIFF size 8036 and the byte rate 44100 * 8 = 352800.
    std::vector<float> zeros(2000);
    ASSERT_TRUE(out.Write(zeros.data(), 8000));
    ASSERT_TRUE(out.Finish());
    EXPECT_TRUE(out.Finish()) << "a finished file is done; finishing again does nothing";
    std::string bytes = dir.read("f.wav");
    ASSERT_EQ(bytes.size(), 8044u);
    Parsed p(bytes);
    EXPECT_EQ(p.wav.GetFormatTag(), 3);
    EXPECT_EQ(p.wav.GetBlockAlign(), 8);
    EXPECT_EQ(p.wav.m_Header.byteRate, 352800u);
    EXPECT_EQ(p.wav.GetDataSize(), 8000u);
    EXPECT_EQ(p.wav.m_Header.riffSize, 8036u);
}

TEST(Wav, ChunkWalkAndLoops)
{
    const std::string fmt = Fmt(1, 1, 44100, 16);
    const std::string data(200, '\x01');   // 100 frames
    // The loop fields are what the reader should report, not what the chunk says. With 100 frames
    // the last valid loop end is 99: an end of 100 is taken as one past the last frame and becomes
    // 99, while 101 discards the loop and leaves both positions 0. The last case announces one
    // loop but has a single byte where its 24-byte record should be. Strings with embedded zeros
    // pass their length, or they would stop at the first zero.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> chunks;
        bool loop;
        uint32_t start, end;
    } cases[] = {
        {"LIST before fmt",
         {{"LIST", std::string("INFOISFT\x05\0\0\0abcde", 17)}, {"fmt ", fmt}, {"data", data}},
         false,
         0,
         0},
        {"odd chunk with pad byte", {{"fmt ", fmt}, {"junk", "abc"}, {"data", data}}, false, 0, 0},
        {"smpl of 36 bytes, no loops", {{"fmt ", fmt}, {"data", data}, {"smpl", Smpl(0, 0, 0)}}, false, 0, 0},
        {"loop inside the data", {{"fmt ", fmt}, {"data", data}, {"smpl", Smpl(1, 10, 90)}}, true, 10, 90},
        {"loop before the data chunk", {{"fmt ", fmt}, {"smpl", Smpl(1, 0, 99)}, {"data", data}}, true, 0, 99},
        {"loop end one past the last frame", {{"fmt ", fmt}, {"data", data}, {"smpl", Smpl(1, 5, 100)}}, true, 5, 99},
        {"loop end past the data", {{"fmt ", fmt}, {"data", data}, {"smpl", Smpl(1, 5, 101)}}, false, 0, 0},
        {"loop start past the end", {{"fmt ", fmt}, {"data", data}, {"smpl", Smpl(1, 60, 50)}}, false, 0, 0},
        {"loop count without a loop record",
         {{"fmt ", fmt}, {"data", data}, {"smpl", Smpl(0, 0, 0).substr(0, 28) + std::string("\1\0\0\0\0\0\0\0x", 9)}},
         false,
         0,
         0},
    };
    for (const Case& c : cases) {
        Parsed p(Riff(c.chunks));
        EXPECT_EQ(p.wav.GetBits(), 16) << c.what;
        EXPECT_EQ(p.wav.GetFrames(), 100u) << c.what;
        // Fatal on failure, because the next check builds a string from this pointer.
        ASSERT_NE(p.wav.GetData(), nullptr) << c.what;
        // Comparing content as well as size shows that the walk landed on the chunk exactly; a pad
        // byte missed on the way would shift everything by one.
        EXPECT_EQ(std::string((const char*)p.wav.GetData(), p.wav.GetDataSize()), data) << c.what;
        EXPECT_EQ(p.wav.m_bLoop != 0, c.loop) << c.what;
        EXPECT_EQ(p.wav.m_nLoopStart, c.start) << c.what;
        EXPECT_EQ(p.wav.m_nLoopEnd, c.end) << c.what;
    }
}

// Damaged images never read outside themselves (the sanitizer build checks that) and yield at
// most the sample bytes they hold.
TEST(Wav, DamagedImages)
{
    const std::string fmt = Fmt(1, 2, 44100, 16);
    const std::string good = Riff({{"fmt ", fmt}, {"data", std::string(400, '\x02')}});   // 100 frames
    // Takes the image by value and overwrites the four bytes at the given offset, so good itself
    // stays intact for the other cases.
    auto withSize = [](std::string s, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) s[at + i] = (char)((v >> (8 * i)) & 0xff);
        return s;
    };
    // Skips the 12-byte RIFF header, the 8-byte chunk header and 16-byte body of "fmt ", and the
    // "data" id, which gives 40. In the wrapping case the same offset holds the size of the LIST
    // chunk. There 0xfffffffc plus an 8-byte chunk header is 4 in 32 bits, so a walk using such
    // sums would step backwards.
    const size_t dataSizeAt = 12 + 8 + 16 + 4;
    // Expected values follow from 4 bytes per frame: cutting 3 of the 400 data bytes leaves 397,
    // so 99 whole frames. Images without a usable format must report 0 bits and 0 frames.
    struct Case {
        const char* what;
        std::string image;
        int bits;
        unsigned frames;
        bool truncated;
    } cases[] = {
        {"nothing", "", 0, 0, false},
        {"eleven bytes", good.substr(0, 11), 0, 0, false},
        {"not RIFF", "RIFX" + good.substr(4), 0, 0, false},
        {"no chunks", good.substr(0, 12), 0, 0, false},
        {"stray bytes after the header", good.substr(0, 12) + "fmt", 0, 0, false},
        {"format chunk too short", Riff({{"fmt ", fmt.substr(0, 8)}, {"data", std::string(40, 'x')}}), 0, 0, false},
        {"format chunk cut off", good.substr(0, 30), 0, 0, false},
        {"data larger than the file", withSize(good, dataSizeAt, 0x7fffffff), 16, 100, true},
        {"data cut inside a frame", good.substr(0, good.size() - 3), 16, 99, true},
        {"chunk size that wraps",
         withSize(Riff({{"fmt ", fmt}, {"LIST", "abcd"}, {"data", std::string(8, 'y')}}), 40, 0xfffffffcu), 16, 0,
         false},
        {"format chunk larger than the file", withSize(good, 16, 0xffffff00u), 0, 0, false},
    };
    for (const Case& c : cases) {
        Parsed p(c.image);
        EXPECT_EQ(p.wav.GetBits(), c.bits) << c.what;
        EXPECT_EQ(p.wav.GetFrames(), c.frames) << c.what;
        EXPECT_EQ(p.wav.IsTruncated(), c.truncated) << c.what;
        if (p.wav.GetData()) {
            const unsigned char* begin = (const unsigned char*)p.image.data();
            EXPECT_LE(p.wav.GetData() + p.wav.GetDataSize(), begin + p.image.size()) << c.what;
        }
        std::vector<unsigned char> all(1000);
        // The buffer is larger than the data in each case, so the count returned has to come from
        // the image and not from the request.
        EXPECT_EQ(p.wav.ReadData(all.data(), 1000), p.wav.GetDataSize()) << c.what;
    }
    // Every cut of a good file reads without trouble and never claims more than it holds.
    const std::string looped = Riff({{"fmt ", fmt}, {"data", std::string(400, '\x02')}, {"smpl", Smpl(1, 1, 2)}});
    for (size_t len = 0; len <= looped.size(); ++len) {
        Parsed p(looped.substr(0, len));
        // A stereo 16-bit frame takes 4 bytes, so the frames reported can't need more bytes than
        // the cut image has.
        EXPECT_LE((size_t)p.wav.GetFrames() * 4, len) << len;
        if (p.wav.m_bLoop) {
            // The loop end is the index of a frame, so it must stay below the frame count even
            // when the cut falls inside the loop chunk.
            EXPECT_LT(p.wav.m_nLoopEnd, p.wav.GetFrames());
        }
    }
}

TEST(Wav, WritingFailsCleanly)
{
    TempDir dir;
    const std::string path = dir.file("keep.wav");
    dir.write("keep.wav", "previous");
    KWavFile w;
    // No channels, an unsupported depth, no sample rate, and a channel count that doesn't fit the
    // 16-bit field of the header.
    struct Case {
        int channels, bits, rate;
    } bad[] = {{0, 16, 44100}, {2, 12, 44100}, {2, 16, 0}, {70000, 16, 44100}};
    for (const Case& c : bad) EXPECT_FALSE(w.Create(path.c_str(), c.channels, c.bits, c.rate));
    EXPECT_FALSE(w.Create(dir.file("none/x.wav").c_str(), 1, 16, 44100));
    // The same object has just failed to create five times, so this also checks that a failed
    // Create leaves nothing open to write to.
    EXPECT_FALSE(w.Write("ab", 2));
    EXPECT_TRUE(w.Finish()) << "nothing to finish";
    {
        // The inner scope destroys the writer without Finish, and this must have happened before
        // the old content is read back below.
        KWavFile unfinished;
        ASSERT_TRUE(unfinished.Create(path.c_str(), 1, 16, 44100));
        ASSERT_TRUE(unfinished.Write("abcd", 4));
    }
    EXPECT_EQ(dir.read("keep.wav"), "previous") << "an unfinished file does not replace the old one";
}
