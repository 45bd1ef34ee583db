#pragma once
// A data folder for the patch browser: the built banks and skins, 35 further (empty) banks
// "Bank 01" ... "Bank 35", the zip archive "Archive.zip" holding one program, and "Big Bank",
// 128 programs built by patchtool from descriptions, its index with a "-" line after every
// 16th program: 40 banks in all. Program n of "Big Bank" is "Tone <two letters>", except
// program 40 "Bell 12 Bar" and program 99 "Dream 512".
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "PatchFixtures.h"

namespace browsertest {

constexpr int kFixtureBanks = 40;
constexpr int kBigBankPrograms = 128;

inline std::string BigBankName(int n)
{
    if (n == 40) return "Bell 12 Bar";
    if (n == 99) return "Dream 512";
    std::string name = "Tone ";
    name += char('A' + n / 26);
    name += char('a' + n % 26);
    return name;
}

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Fills `patches` (the data folder's "Patches", holding the built banks) with the fixture
// banks. False when patchtool fails.
inline bool AddFixtureBanks(const std::string& patches, std::string* problem)
{
    for (int i = 1; i <= 35; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "Bank %02d", i);
        mkdir((patches + "/" + name).c_str(), 0755);
    }
    // The archive: one program copied from the built "Velmora Bass".
    const std::string voice = ReadAll(patches + "/Velmora Bass/000_Saw Voice.vmo");
    if (voice.empty()) {
        *problem = "no built program to copy";
        return false;
    }
    ZipWriter zip;
    const std::string index = "Zipped Voice\n";
    zip.Add("Archive/index.txt", std::vector<unsigned char>(index.begin(), index.end()));
    zip.Add("Archive/000_Zipped Voice.vmo", std::vector<unsigned char>(voice.begin(), voice.end()));
    const std::vector<unsigned char> bytes = zip.Finish();
    std::ofstream(patches + "/Archive.zip", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));

    // "Big Bank" from descriptions.
    const std::string descriptions = patches + "/../big-bank-descriptions";
    mkdir(descriptions.c_str(), 0755);
    for (int n = 0; n < kBigBankPrograms; n++) {
        char file[32];
        std::snprintf(file, sizeof file, "/%03d_p.txt", n);
        std::ofstream(descriptions + file) << "name " << BigBankName(n) << "\nbox Output\n";
    }
    const std::string command =
        std::string("'") + PATCHTOOL + "' bank '" + descriptions + "' '" + patches + "/Big Bank' > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        *problem = "patchtool bank failed";
        return false;
    }
    std::vector<std::string> lines;
    {
        std::ifstream in(patches + "/Big Bank/index.txt");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    if (lines.size() < size_t(kBigBankPrograms)) {
        *problem = "patchtool wrote " + std::to_string(lines.size()) + " index lines";
        return false;
    }
    std::ofstream out(patches + "/Big Bank/index.txt", std::ios::binary | std::ios::trunc);
    for (int n = 0; n < kBigBankPrograms; n++) {
        out << lines[size_t(n)] << "\n";
        if (n % 16 == 15) out << "-\n";
    }
    return true;
}

// The list row that shows program n of "Big Bank" (one separator after every 16 programs).
inline int BigBankRow(int n)
{
    return n + n / 16;
}

}   // namespace browsertest
