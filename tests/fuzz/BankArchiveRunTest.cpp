// The bank_archive fuzz target keeps one bank for the whole process. Every seed input, run in
// turn on the kept bank, must produce what it produces on a bank of its own: the load results,
// the sound of every loaded program, the listed names and program files, the lists and the
// steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BankArchiveRun.h"
#include "InstrumentBank.h"
#include "MsgBox.h"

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

}   // namespace
