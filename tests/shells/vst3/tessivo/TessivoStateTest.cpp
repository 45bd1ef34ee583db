// Host state: the 80-byte header with the engine's patch data, saved and restored through
// the component's state stream, including streams that are short, broken or hostile.
#include "TessivoFixture.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace tessivo_test {

namespace {

int32_t GetInt(const std::vector<uint8_t>& s, size_t at)
{
    return (int32_t)((uint32_t)s[at] | (uint32_t)s[at + 1] << 8 | (uint32_t)s[at + 2] << 16 |
                     (uint32_t)s[at + 3] << 24);
}
void PutInt(std::vector<uint8_t>& s, size_t at, int32_t v)
{
    for (int i = 0; i < 4; ++i) s[at + (size_t)i] = (uint8_t)((uint32_t)v >> (8 * i));
}
std::string BankName(const std::vector<uint8_t>& s)
{
    return std::string(reinterpret_cast<const char*>(s.data()) + 8,
                       strnlen(reinterpret_cast<const char*>(s.data()) + 8, 64));
}

}   // namespace

class TessivoState : public Tessivo {
protected:
    // Restart requests with any of the flags that p's component handler received.
    static int CountRestarts(Plugin& p, int32_t flags)
    {
        int n = 0;
        for (const HandlerRecord& r : p.handler()->records)
            n += r.kind == HandlerRecord::Restart && (r.id & uint32_t(flags));
        return n;
    }
    // Hands the bytes to the component's setState through a host stream.
    v3_result SetState(Plugin& p, const std::vector<uint8_t>& bytes, int32_t chunk = 0, bool canSeek = true,
                       bool failReads = false)
    {
        HostRef<HostStream> s(new HostStream(bytes));
        s->chunk = chunk;
        s->canSeek = canSeek;
        s->failReads = failReads;
        return Call(p.component())->set_state(p.component(), s->stream());
    }
    // Saves a state with program 7 of the bank "Drums" and a level of 0.9.
    std::vector<uint8_t> SavedState()
    {
        Server()->LoadPatchDir("Drums");
        EXPECT_TRUE(SetParam(0, 7.0 / 127.0));
        EXPECT_TRUE(SetParam(1, 0.9));
        return State();
    }
};

TEST_F(TessivoState, SavesHeaderAndPatch)
{
    InstallStandard();
    Create();
    std::vector<uint8_t> s = SavedState();
    ASSERT_GT(s.size(), 80u);
    EXPECT_EQ(GetInt(s, 0), 183);
    EXPECT_EQ(GetInt(s, 4), 7);
    EXPECT_EQ(BankName(s), "Drums");
    EXPECT_EQ(GetInt(s, 72), (int32_t)(s.size() - 80));
    EXPECT_EQ(GetInt(s, 76), 0);
    EXPECT_EQ(std::memcmp(s.data() + 80, "FAKEPTCH", 8), 0);
    EXPECT_EQ(J().Last("GetChunk"), "GetChunk 2 7");

    // An engine that cannot write its patch: no state, and the storage is given back.
    J().refuseChunk = true;
    std::vector<uint8_t> none;
    std::string error;
    EXPECT_FALSE(plugin.getState(none, error));
    EXPECT_TRUE(none.empty());
}

TEST_F(TessivoState, RestoresPatchProgramAndBankByName)
{
    InstallStandard();
    Create();
    const std::vector<uint8_t> saved = SavedState();

    struct Case {
        const char* what;
        std::vector<std::string> removeBanks;   // before the new instance starts
        std::string select;   // expected LoadPatchDir call, "" for none
        std::string chunk;   // expected SetChunk call (without the size)
        std::string bankAfter;   // bank name saved again afterwards
    };
    const Case cases[] = {
        {"same banks", {}, "LoadPatchDir 2 Drums", "SetChunk 2 7", "Drums"},
        {"the bank moved", {"Velmora Bass"}, "LoadPatchDir 1 Drums", "SetChunk 1 7", "Drums"},
        {"the bank is gone: the current bank stays", {"Drums"}, "", "SetChunk 1 7", "Velmora Effect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& b : c.removeBanks) rmdir((data + "/Patches/" + b).c_str());
        Plugin other;
        Create(other);
        other.handler()->records.clear();
        J().Reset();
        ASSERT_EQ(SetState(other, saved), V3_OK);
        EXPECT_EQ(J().Count("LoadPatchDir"), c.select.empty() ? 0 : 1);
        if (!c.select.empty()) {
            EXPECT_EQ(J().Last("LoadPatchDir"), c.select);
        }
        EXPECT_EQ(J().Last("SetChunk"), c.chunk + " " + std::to_string(saved.size() - 80));
        // No new values are announced from inside setState (a host that holds its own locks
        // while restoring would deadlock); the host reads them afterwards.
        EXPECT_EQ(CountRestarts(other, V3_RESTART_PARAM_VALUES_CHANGED), 0);
        // Program and patch are the saved ones, in the host's view too.
        EXPECT_NEAR(other.paramValue(0), 7.0 / 127.0, 1e-12);
        EXPECT_NEAR(other.paramValue(1), 0.9, 1e-6);
        std::vector<uint8_t> again = State(other);
        if (c.bankAfter == "Drums") {
            EXPECT_EQ(again, saved);   // byte for byte
        } else {
            ASSERT_EQ(again.size(), saved.size());
            EXPECT_EQ(BankName(again), c.bankAfter);
            EXPECT_EQ(GetInt(again, 4), 7);
            EXPECT_EQ(std::vector<uint8_t>(again.begin() + 72, again.end()),
                      std::vector<uint8_t>(saved.begin() + 72, saved.end()));
        }
        other.destroy();
        // Put the banks back for the next case.
        for (const std::string& b : c.removeBanks) AddBank(b);
    }
}

TEST_F(TessivoState, RefusesShortOrBrokenStatesAndChangesNothing)
{
    InstallStandard();
    Create();
    const std::vector<uint8_t> saved = SavedState();
    const size_t dataSize = saved.size() - 80;
    std::vector<uint8_t> negative = saved, huge = saved, oneShort(saved.begin(), saved.end() - 1);
    PutInt(negative, 72, -1);
    PutInt(huge, 72, 0x7FFFFFFF);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool canSeek, failReads;
    };
    const Case cases[] = {
        {"empty", {}, true, false},
        {"header cut", std::vector<uint8_t>(saved.begin(), saved.begin() + 79), true, false},
        {"header only", std::vector<uint8_t>(saved.begin(), saved.begin() + 80), true, false},
        {"data one byte short", oneShort, true, false},
        {"data one byte short, stream cannot seek", oneShort, false, false},
        {"negative data size", negative, true, false},
        {"data size far beyond the stream", huge, true, false},
        {"data size far beyond a stream that cannot seek", huge, false, false},
        {"reads fail", saved, true, true},
    };
    ASSERT_GT(dataSize, 0u);
    J().Reset();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NE(SetState(plugin, c.bytes, 0, c.canSeek, c.failReads), V3_OK);
    }
    // Nothing reached the engine, and the plug-in saves what it saved before.
    EXPECT_EQ(J().Count("NewStorage"), 0);
    EXPECT_EQ(J().Count("SetChunk"), 0);
    EXPECT_EQ(J().Count("LoadPatchDir"), 0);
    EXPECT_EQ(State(), saved);
}

TEST_F(TessivoState, AcceptsOddButCompleteStates)
{
    InstallStandard();
    Create();
    const std::vector<uint8_t> saved = SavedState();
    // The stream delivers a few bytes per read: the whole state still arrives.
    Plugin other;
    Create(other);
    ASSERT_EQ(SetState(other, saved, 7), V3_OK);
    EXPECT_EQ(State(other), saved);

    // No engine data: the engine gets an empty storage block.
    std::vector<uint8_t> empty(saved.begin(), saved.begin() + 80);
    PutInt(empty, 72, 0);
    J().Reset();
    ASSERT_EQ(SetState(other, empty), V3_OK);
    EXPECT_EQ(J().Last("SetChunk"), "SetChunk 2 7 0");

    // A bank name that fills all 64 bytes without a terminator is no bank of the table; a
    // program outside the list keeps the current program; bytes after the data are ignored.
    std::vector<uint8_t> odd = saved;
    std::memset(odd.data() + 8, 'A', 64);
    PutInt(odd, 4, 5000);
    odd.insert(odd.end(), {1, 2, 3});
    J().Reset();
    ASSERT_EQ(SetState(other, odd), V3_OK);
    EXPECT_EQ(J().Count("LoadPatchDir"), 0);
    EXPECT_EQ(J().Last("SetChunk"), "SetChunk 2 7 " + std::to_string(saved.size() - 80));
    std::vector<uint8_t> negativeProgram = saved;
    PutInt(negativeProgram, 4, -3);
    ASSERT_EQ(SetState(other, negativeProgram), V3_OK);
    EXPECT_EQ(J().Last("SetChunk"), "SetChunk 2 7 " + std::to_string(saved.size() - 80));

    // An engine that does not take the storage over: the plug-in frees it (checked when the
    // test ends).
    J().keepChunk = true;
    EXPECT_EQ(SetState(other, saved), V3_OK);
    other.destroy();
}

// Host threads at once (hosts call setState, getState and program changes from their worker
// threads): one restores two saved states (programs 10 and 11) in turn, one changes programs
// 40 and 41 in turn, one saves. Every saved state names the program whose data it holds (the
// stand-in's patch data ends with the program's name "B<bank> P<program>"), and every program
// change reaches the engine: the restores' reports of 10 and 11 are never taken for it, and
// never make it look like the program already loaded.
TEST_F(TessivoState, HostThreadsPairProgramWithDataAndLoseNoProgramChange)
{
    InstallStandard();
    Create();
    std::vector<uint8_t> states[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(SetParam(0, (10.0 + i) / 127.0));
        states[i] = State();
        ASSERT_GT(states[i].size(), 80u);
    }
    const unsigned groups = J().groups;
    J().groups = 0;   // the journal keeps the loads only (J().programs)

    constexpr int kRounds = 3000;
    std::atomic<bool> stop{false};
    std::atomic<int> requests{0}, saves{0}, mismatches{0};
    std::string firstMismatch;
    std::thread restorer([&] {
        for (int i = 0; !stop.load(); ++i) EXPECT_EQ(SetState(plugin, states[i % 2]), V3_OK);
    });
    std::thread saver([&] {
        while (!stop.load()) {
            std::vector<uint8_t> s;
            std::string error;
            if (!plugin.getState(s, error) || s.size() < 80) continue;
            const int32_t program = GetInt(s, 4);
            char tail[16];
            std::snprintf(tail, sizeof tail, " P%03d", program);
            const std::string data(s.begin() + 80, s.end());
            const bool match = data.size() >= std::strlen(tail) &&
                data.compare(data.size() - std::strlen(tail), std::string::npos, tail) == 0;
            if (!match && mismatches.fetch_add(1) == 0)
                firstMismatch = "program " + std::to_string(program) + " with the data of \"" +
                    data.substr(data.size() > 8 ? data.size() - 8 : 0) + "\"";
            saves.fetch_add(1);
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        EXPECT_TRUE(SetParam(0, (40.0 + i % 2) / 127.0));
        requests.fetch_add(1);
    }
    stop = true;
    restorer.join();
    saver.join();

    int loads = 0;
    for (const auto& bp : J().programs) loads += bp.second == 40 || bp.second == 41;
    J().groups = groups;
    EXPECT_EQ(loads, requests.load()) << "program changes that never reached the engine";
    EXPECT_GT(saves.load(), 0);
    EXPECT_EQ(mismatches.load(), 0) << "of " << saves.load() << " saved states; the first: " << firstMismatch;
    std::printf("%d program changes, %d loads of them, %d saves, %d mismatched\n", requests.load(), loads, saves.load(),
                mismatches.load());
}

}   // namespace tessivo_test
