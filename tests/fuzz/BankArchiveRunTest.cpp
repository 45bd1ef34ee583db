// The bank_archive fuzz target keeps one bank for the whole process. Every seed input, run in
// turn on the kept bank, must produce what it produces on a bank of its own: the load results,
// the sound of every loaded program, the listed names and program files, the lists and the
// steps. The target asks ProgramEntryIndex once per program number and checks the lists and
// the steps against those answers: the map must hold exactly what the engine answers, and the
// list check must still reject an item that is not where its number says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BankArchiveRun.h"
#include "InstrumentBank.h"
#include "MsgBox.h"
#include "ProgramList.h"

namespace {

std::vector<std::vector<uint8_t>> Seeds()
{
    std::vector<std::string> files;
    for (const auto& e :
         std::filesystem::directory_iterator(std::string(MERVANE_SOURCE_DIR) + "/fuzz/corpus/bank_archive"))
        if (e.is_regular_file()) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    std::vector<std::vector<uint8_t>> inputs;
    for (const std::string& f : files) {
        std::ifstream in(f, std::ios::binary);
        inputs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return inputs;
}

bool Same(const bankfuzz::Outcome& a, const bankfuzz::Outcome& b)
{
    return a.numbers == b.numbers && a.names == b.names && a.sound.size() == b.sound.size() &&
        (a.sound.empty() || std::memcmp(a.sound.data(), b.sound.data(), a.sound.size() * sizeof(float)) == 0);
}

TEST(BankArchiveRun, SeedsRunOnTheKeptBankAsOnANewOne)
{
    MsgBoxSetCallback([](const char*, const char*, const char**, int) { return 1000; });
    const std::string folder = ::testing::TempDir() + "/bank_archive_run";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder + "/Patches/Folder");
    const auto inputs = Seeds();
    ASSERT_FALSE(inputs.empty());

    std::vector<bankfuzz::Outcome> fresh(inputs.size());
    size_t loaded = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        CInstrumentBank bank;
        bankfuzz::Run(&bank, folder, inputs[i].data(), inputs[i].size(), &fresh[i]);
        loaded += fresh[i].sound.size();
    }
    EXPECT_GT(loaded, 0u) << "a seed loads a program";

    // Kept: every input after every other one, twice over.
    CInstrumentBank kept;
    for (int round = 0; round < 2; ++round) {
        for (size_t i = 0; i < inputs.size(); ++i) {
            bankfuzz::Outcome out;
            bankfuzz::Run(&kept, folder, inputs[i].data(), inputs[i].size(), &out);
            EXPECT_TRUE(Same(out, fresh[i])) << "input " << i << " round " << round;
            bankfuzz::Release(&kept);
            EXPECT_EQ(kept.GetCurrentBox(), nullptr);
        }
    }
    std::filesystem::remove_all(folder);
    MsgBoxSetCallback(nullptr);
}

// Name tables that lead the lists and the steps through their cases: empty, separators only,
// separators among programs and empty entries, more than 128 programs, and every entry named.
std::vector<std::vector<std::string>> Tables()
{
    std::vector<std::vector<std::string>> tables = {
        {},
        {"-", "-", "-"},
        {"A", "-", "B", "", "C", "-", "-", "D"},
        {"", "", "X"},
    };
    std::vector<std::string> many, full;
    for (int i = 0; i < 200; i++) many.push_back(i % 7 == 3 ? "-" : "P" + std::to_string(i));
    for (int i = 0; i < kBankNameEntries; i++) full.push_back(i % 2 ? "-" : "N" + std::to_string(i));
    tables.push_back(many);
    tables.push_back(full);
    return tables;
}

void Fill(ProgramNameTable& names, const std::vector<std::string>& entries)
{
    std::memset(names, 0, sizeof names);
    for (size_t i = 0; i < entries.size() && i < (size_t)kBankNameEntries; i++)
        std::snprintf(names[i], kProgramNameSize, "%s", entries[i].c_str());
}

TEST(BankArchiveRun, EntryMapHoldsWhatProgramEntryIndexAnswers)
{
    for (const auto& entries : Tables()) {
        ProgramNameTable names;
        Fill(names, entries);
        int entryOf[kIndexListedMax];
        std::fill(std::begin(entryOf), std::end(entryOf), -7);
        bankfuzz::MapProgramEntries(names, entryOf);
        for (int p = 0; p < kIndexListedMax; p++)
            ASSERT_EQ(entryOf[p], ProgramEntryIndex(names, p)) << "table of " << entries.size() << ", program " << p;
        // Both lists of every table pass the check against the map.
        ProgramListItem items[kBankNameEntries];
        for (bool store : {false, true}) {
            const int count = WalkProgramList(names, store, items, kBankNameEntries);
            EXPECT_TRUE(bankfuzz::ListAgrees(items, count, entryOf))
                << "table of " << entries.size() << ", store " << store;
        }
    }
}

TEST(BankArchiveRun, ListCheckRejectsAnItemAwayFromItsEntry)
{
    ProgramNameTable names;
    Fill(names, {"A", "-", "B", "", "C", "-", "D"});
    int entryOf[kIndexListedMax];
    bankfuzz::MapProgramEntries(names, entryOf);
    ProgramListItem items[kBankNameEntries];
    const int count = WalkProgramList(names, true, items, kBankNameEntries);
    ASSERT_GT(count, 6);
    ASSERT_TRUE(bankfuzz::ListAgrees(items, count, entryOf));

    struct Fault {
        const char* what;
        int item;
        int entry, program;   // -100: unchanged
        bool rejected;
    };
    const Fault faults[] = {
        {"a program one entry off", 2, 3, -100, true},
        {"an empty entry under another number", 3, -100, 4, true},
        {"a program numbered 128", 0, -100, kIndexListedMax, true},
        {"an entry past the table", 4, kBankNameEntries, -100, true},
        {"a negative program", 6, -100, -1, true},
        {"a separator under another number", 1, -100, 2, false},
        {"a separator naming program 128", 1, -100, kIndexListedMax, false},
    };
    for (const Fault& f : faults) {
        ProgramListItem changed[kBankNameEntries];
        std::copy(items, items + count, changed);
        if (f.entry != -100) changed[f.item].entry = int16_t(f.entry);
        if (f.program != -100) changed[f.item].program = int16_t(f.program);
        EXPECT_EQ(bankfuzz::ListAgrees(changed, count, entryOf), !f.rejected) << f.what;
    }
    // A map of another table (one that an earlier input left, say) does not pass this list.
    ProgramNameTable other;
    Fill(other, {"A", "B", "-", "C", "D"});
    int otherEntryOf[kIndexListedMax];
    bankfuzz::MapProgramEntries(other, otherEntryOf);
    EXPECT_FALSE(bankfuzz::ListAgrees(items, count, otherEntryOf));
}

}   // namespace
