// The VST 3 base classes in-process: text conversion, stream helpers, parameters and
// their text forms, program lists and change notification.
#include "Parameters.h"
#include "UpdateHandler.h"
#include "Units.h"
#include "Vst3Streams.h"
#include "Vst3Strings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace {

// Goes through a fixed buffer of 256 units, so it suits short texts only. The result is a
// temporary: a pointer from U16(...).c_str() holds until the end of the full expression, long
// enough for the calls below.
std::u16string U16(const char* utf8)
{
    TChar buf[256];
    Utf8ToUtf16(utf8, buf, 256);
    return std::u16string(buf);
}

TEST(Vst3Strings, ConvertsBetweenUtf8AndUtf16)
{
    struct Case {
        const char* utf8;
        // Expected length in UTF-16 code units, not characters: the clef sign lies outside the BMP
        // and takes a surrogate pair, so with " clef" it makes 2 + 5 = 7.
        size_t units;
    };
    // The literal is split before the "e" because a hex escape takes every hex digit that follows;
    // joined, \x9F and "e" would be read as one escape.
    const Case cases[] = {
        {"", 0},
        {"Stereo In", 9},
        {"Gr\xC3\xBC\xC3\x9F"
         "e",
         5},
        {"\xE2\x82\xAC 5", 3},
        {"\xF0\x9D\x84\x9E clef", 7},
    };
    for (const Case& c : cases) {
        std::u16string s = U16(c.utf8);
        EXPECT_EQ(s.size(), c.units) << c.utf8;
        EXPECT_EQ(Utf16ToUtf8(s.c_str()), c.utf8);
    }
    // Broken input becomes U+FFFD instead of being copied blindly.
    EXPECT_EQ(U16("a\xC3"), u"a\uFFFD");
    // A high surrogate followed by an ordinary letter: only the surrogate is replaced (EF BF BD is
    // U+FFFD in UTF-8), and the "y" after it must survive.
    const TChar lone[] = {u'x', 0xD800, u'y', 0};
    EXPECT_EQ(Utf16ToUtf8(lone), "x\xEF\xBF\xBDy");
}

TEST(Vst3Strings, TruncatesWithoutSplittingCharacters)
{
    // A String128 holds 127 units: a surrogate pair that does not fit is left out whole.
    std::string longText(126, 'a');
    // The clef needs two units, and 126 + 2 = 128 is one more than fits, so the text ends at 126
    // with the terminator right behind it.
    longText += "\xF0\x9D\x84\x9E";
    String128 s;
    EXPECT_EQ(Utf8ToString128(longText.c_str(), s), 126);
    EXPECT_EQ(s[126], 0);
    // UTF-8 output buffers: a 3-byte character that does not fit is left out whole.
    char out[5];
    // Each euro sign takes 3 bytes. Five bytes leave 4 beside the terminator, so one sign fits,
    // and the returned 3 leaves the terminator uncounted.
    const TChar euros[] = {0x20AC, 0x20AC, 0};
    EXPECT_EQ(Utf16ToUtf8(euros, out, (int32)sizeof out), 3);
    EXPECT_STREQ(out, "\xE2\x82\xAC");
    char field[4];
    // The size counts the terminator, which leaves three characters of the text.
    CopyAsciiField(field, 4, "VST 3.7.11");
    EXPECT_STREQ(field, "VST");
}

// A stream that delivers at most `chunk` bytes per read, or fails.
class ChunkedStream : public MemoryStream {
public:
    ChunkedStream(const void* d, size_t n, int32 chunk) : MemoryStream(d, n), m_chunk(chunk) {}
    tresult read(void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        if (m_fail) return kResultFalse;
        // A short read still succeeds and reports its size through numBytesRead, so a caller that
        // wants more than m_chunk bytes has to loop.
        return MemoryStream::read(buffer, numBytes < m_chunk ? numBytes : m_chunk, numBytesRead);
    }
    // While set, a read fails before it touches the position, the buffer or numBytesRead.
    bool m_fail = false;

private:
    int32 m_chunk;
};

TEST(Vst3Streams, ReadsExactlyOrReportsShortReads)
{
    const uint8 bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    IPtr<ChunkedStream> s = IPtr<ChunkedStream>::adopt(new ChunkedStream(bytes, 10, 3));
    uint8 got[10] = {};
    ASSERT_TRUE(ReadExactly(s.get(), got, 10));   // four pieces
    EXPECT_EQ(std::memcmp(got, bytes, 10), 0);
    EXPECT_FALSE(ReadExactly(s.get(), got, 1));   // at the end
    s->rewind();
    EXPECT_FALSE(ReadExactly(s.get(), got, 11));   // one byte short
    s->rewind();
    s->m_fail = true;
    EXPECT_FALSE(ReadExactly(s.get(), got, 1));
    EXPECT_FALSE(ReadExactly(nullptr, got, 1));
    // m_fail is still set here: asking for nothing succeeds even on a stream whose reads fail.
    EXPECT_TRUE(ReadExactly(s.get(), got, 0));
    EXPECT_FALSE(ReadExactly(s.get(), got, -1));
}

TEST(Vst3Streams, MemoryStreamWritesSeeksAndMeasures)
{
    IPtr<MemoryStream> s = IPtr<MemoryStream>::adopt(new MemoryStream());
    // -2 is stored as FE FF FF FF, low byte first; with "abc" that makes the 7 bytes checked
    // below.
    ASSERT_TRUE(WriteInt32LE(s.get(), -2));
    ASSERT_TRUE(WriteExactly(s.get(), "abc", 3));
    EXPECT_EQ(s->data().size(), 7u);
    EXPECT_EQ(s->data()[0], 0xFE);
    int64 pos = -1;
    ASSERT_EQ(s->seek(0, IBStream::kIBSeekSet, &pos), kResultOk);
    EXPECT_EQ(pos, 0);
    // Measuring must leave the position where it was, since the next read expects the integer at
    // the start.
    EXPECT_EQ(StreamRemaining(s.get()), 7);
    int32 v = 0;
    ASSERT_TRUE(ReadInt32LE(s.get(), v));
    EXPECT_EQ(v, -2);
    EXPECT_EQ(StreamRemaining(s.get()), 3);
    EXPECT_NE(s->seek(-1, IBStream::kIBSeekSet, nullptr), kResultOk);
    EXPECT_NE(s->seek(0, 7, nullptr), kResultOk);
    // The stream answers its own interface and FUnknown, nothing else.
    void* obj = nullptr;
    EXPECT_EQ(s->queryInterface(IBStream::iid, &obj), kResultOk);
    EXPECT_EQ(obj, static_cast<IBStream*>(s.get()));
    // A successful queryInterface hands out a reference of its own, which is given back here.
    static_cast<IBStream*>(obj)->release();
    EXPECT_EQ(s->queryInterface(IComponent::iid, &obj), kNoInterface);
    EXPECT_EQ(obj, nullptr);
}

// Every text a parameter gives reads back to a value whose text is the same, and the value
// moves by less than the text's last digit.
TEST(Vst3Parameters, TextFormsRoundTrip)
{
    IPtr<Parameter> continuous = IPtr<Parameter>::adopt(new Parameter("Level", 1));
    IPtr<Parameter> onOff = IPtr<Parameter>::adopt(new Parameter("Power", 2, nullptr, 0., 1));
    IPtr<Parameter> stepped = IPtr<Parameter>::adopt(new Parameter("Steps", 3, nullptr, 0., 7));
    IPtr<Parameter> range = IPtr<Parameter>::adopt(new RangeParameter("Gain", 4, "dB", -48., 12., 0.));
    IPtr<Parameter> rangeSteps = IPtr<Parameter>::adopt(new RangeParameter("Semis", 5, nullptr, -24., 24., 0., 48));
    StringListParameter* list = new StringListParameter("Wave", 6);
    for (const char* n : {"Sine", "Saw", "Square", "Noise"}) list->appendString(n);
    // Takes over the reference from new; the raw pointer stays usable as long as listRef lives.
    IPtr<Parameter> listRef = IPtr<Parameter>::adopt(list);
    struct Case {
        Parameter* p;
        double tolerance;
    };
    // Tolerances are half of the smallest step. Four decimals give 5e-5, divided by 60 for the
    // range of -48 to 12; 7 steps give 1/14, 48 steps 1/96, and four list entries have three
    // steps, so 1/6.
    const Case cases[] = {{continuous.get(), 5e-5}, {onOff.get(), 0.5},          {stepped.get(), 1. / 14},
                          {range.get(), 5e-5 / 60}, {rangeSteps.get(), 1. / 96}, {listRef.get(), 1. / 6}};
    const double values[] = {0., 1e-7, 0.1234567, 0.5, 0.77777, 0.99999, 1.};
    for (const Case& c : cases) {
        for (double v : values) {
            String128 text, again;
            c.p->toString(v, text);
            // Starts outside 0 to 1, so a fromString that reported success without writing a value
            // would fail the checks.
            double back = -1.;
            ASSERT_TRUE(c.p->fromString(text, back)) << Utf16ToUtf8(text);
            c.p->toString(back, again);
            EXPECT_EQ(std::u16string(text), std::u16string(again)) << Utf16ToUtf8(text);
            EXPECT_NEAR(back, v, c.tolerance) << Utf16ToUtf8(text);
        }
    }
    String128 text;
    // -48 + 0.8 * 60 = 0; the text carries four decimals and no unit.
    range->toString(0.8, text);
    EXPECT_EQ(Utf16ToUtf8(text), "0.0000");
    // Four entries span three steps, so 2/3 is index 2.
    list->toString(2. / 3., text);
    EXPECT_EQ(Utf16ToUtf8(text), "Square");
    double v = 0.;
    EXPECT_TRUE(onOff->fromString(U16(" on ").c_str(), v));
    EXPECT_EQ(v, 1.);
}

TEST(Vst3Parameters, RefusesTextsAndValuesThatAreNoValue)
{
    IPtr<Parameter> p = IPtr<Parameter>::adopt(new RangeParameter("Gain", 1, "dB", -48., 12., 0.));
    // A refused text must leave the caller's value alone, which the check after the loop relies
    // on.
    double v = 0.25;
    for (const char* bad : {"", "  ", "abc", "1.5x", "nan", "inf", "--1"})
        EXPECT_FALSE(p->fromString(U16(bad).c_str(), v)) << bad;
    EXPECT_EQ(v, 0.25);
    EXPECT_TRUE(p->fromString(U16("100").c_str(), v));   // out of range: clamped
    EXPECT_EQ(v, 1.);
    p->setNormalized(0.3);
    // NaN compares false with everything, so clamping by comparison can't be counted on to stop
    // it; it is refused and the old value stays.
    EXPECT_FALSE(p->setNormalized(std::nan("")));
    EXPECT_EQ(p->getNormalized(), 0.3);
    EXPECT_TRUE(p->setNormalized(7.));
    EXPECT_EQ(p->getNormalized(), 1.);
}

// Keeps bare pointers without references, good for comparing identity only.
struct Recorder : IDependent {
    std::vector<FUnknown*> changed;
    void update(FUnknown* obj, int32) override { changed.push_back(obj); }
};

// A handler that records every object it is told about.
struct RecordingHandler : UpdateHandler {
    std::vector<FUnknown*> seen;
    tresult triggerUpdates(FUnknown* object, int32 message) override
    {
        // Recorded before forwarding, so objects without dependents show up too.
        seen.push_back(object);
        return UpdateHandler::triggerUpdates(object, message);
    }
};

TEST(Vst3Parameters, ContainerFindsByIdAndReportsChanges)
{
    RecordingHandler handler;
    ParameterContainer c;
    // Set before parameters are added; changes to both are then expected at this handler.
    c.setUpdateHandler(&handler);
    Parameter* a = c.addParameter("A", nullptr, 0, 0.5, ParameterInfo::kCanAutomate, 10);
    Parameter* b = c.addParameter("B", nullptr, 0, 0.5, ParameterInfo::kIsHidden, 2000);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(c.addParameter("A again", nullptr, 0, 0., 0, 10), nullptr);   // id taken
    EXPECT_EQ(c.getParameterCount(), 2);
    EXPECT_EQ(c.getParameter(2000), b);
    EXPECT_EQ(c.getParameter(11), nullptr);
    EXPECT_EQ(c.getParameterByIndex(1), b);
    EXPECT_EQ(c.getParameterByIndex(2), nullptr);

    Recorder dep;
    // Only "A" gets a dependent: the handler hears of both changes below, the dependent of one.
    handler.addDependent(a, &dep);
    a->setNormalized(0.5);   // the same value is reported too
    b->setNormalized(0.1);
    ASSERT_EQ(handler.seen.size(), 2u);
    EXPECT_EQ(handler.seen[0], a);
    EXPECT_EQ(handler.seen[1], b);
    ASSERT_EQ(dep.changed.size(), 1u);
    EXPECT_EQ(dep.changed[0], a);
    handler.deferUpdates(a, IDependent::kChanged);
    handler.deferUpdates(a, IDependent::kChanged);   // merged
    EXPECT_EQ(dep.changed.size(), 1u);
    handler.deliverDeferredUpdates();
    EXPECT_EQ(dep.changed.size(), 2u);
    handler.deliverDeferredUpdates();   // delivered once only
    EXPECT_EQ(dep.changed.size(), 2u);
    // dep is destroyed before the container and the handler, so it must not stay registered.
    handler.removeDependent(a, &dep);

    // A parameter kept by its caller survives removal and can be added again.
    a->addRef();
    EXPECT_TRUE(c.removeParameter(10));
    // "B" has moved from index 1 to 0, and the lookup by id must follow it.
    EXPECT_EQ(c.getParameter(2000), b);
    EXPECT_EQ(c.getParameterByIndex(0), b);
    EXPECT_EQ(a->getUpdateHandler(), nullptr);
    size_t before = handler.seen.size();
    a->setNormalized(0.2);
    EXPECT_EQ(handler.seen.size(), before);
    EXPECT_EQ(c.addParameter(a), a);
    EXPECT_EQ(a->getUpdateHandler(), &handler);
    c.removeAll();
    EXPECT_EQ(c.getParameterCount(), 0);
}

TEST(Vst3Units, ProgramListParameterFollowsTheList)
{
    IPtr<ProgramList> list = IPtr<ProgramList>::adopt(new ProgramList("Bank", 0, kRootUnitId));
    for (int i = 0; i < 3; ++i) list->addProgram(("Prog " + std::to_string(i + 1)).c_str());
    // Fetched once and kept: the rename and the added program below must reach this same object.
    IPtr<Parameter> p = IPtr<Parameter>::adopt(list->getParameter());
    EXPECT_EQ(p->getID(), 0u);
    // Steps are one fewer than programs: 3 programs, 2 steps.
    EXPECT_EQ(p->getInfo().stepCount, 2);
    EXPECT_TRUE(p->getInfo().flags & ParameterInfo::kIsProgramChange);
    EXPECT_TRUE(p->getInfo().flags & ParameterInfo::kIsList);
    EXPECT_EQ(Utf16ToUtf8(p->getInfo().title), "Bank");
    ASSERT_TRUE(list->setProgramName(1, "Velmora Lead"));
    EXPECT_FALSE(list->setProgramName(3, "x"));
    String128 s;
    // 0.5 * 2 steps = index 1, the renamed program.
    p->toString(0.5, s);
    EXPECT_EQ(Utf16ToUtf8(s), "Velmora Lead");
    ASSERT_TRUE(list->getProgramName(1, s));
    EXPECT_EQ(Utf16ToUtf8(s), "Velmora Lead");
    list->addProgram("Prog 4");
    // The added program also shifts the normalised values: index 1 lay at 1/2 and now lies at 1/3.
    EXPECT_EQ(p->getInfo().stepCount, 3);
    ProgramListInfo info;
    list->getInfo(info);
    EXPECT_EQ(info.programCount, 4);
}

}   // namespace
