// The Load Patch and Store Patch lists and the program steps on a bank's name table: program
// numbers skip separators, empty entries are listed only for storing, and steps pass over
// empty entries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ProgramList.h"

namespace {

struct Table {
    ProgramNameTable names = {};
    explicit Table(std::initializer_list<const char*> entries)
    {
        int i = 0;
        for (const char* e : entries) std::strncpy(names[i++], e, kProgramNameSize - 1);
    }
};

// The items as the menus print them: "n. name" or "-".
std::vector<std::string> Texts(const Table& t, bool store)
{
    ProgramListItem items[kBankNameEntries];
    const int count = WalkProgramList(t.names, store, items, kBankNameEntries);
    std::vector<std::string> out;
    for (int i = 0; i < count; i++) {
        if (items[i].kind == ProgramListItem::kSeparator)
            out.push_back("-");
        else
            out.push_back(std::to_string(items[i].program + 1) + ". " + t.names[items[i].entry]);
    }
    return out;
}

}   // namespace

TEST(ProgramList, SeparatorsAreNotNumberedAndEmptyEntriesAreListedForStoringOnly)
{
    const Table t({"A", "-", "B", "", "C"});
    EXPECT_EQ(Texts(t, false), (std::vector<std::string>{"1. A", "-", "2. B", "4. C"}));
    const std::vector<std::string> store = Texts(t, true);
    ASSERT_GE(store.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(store.begin(), store.begin() + 5),
              (std::vector<std::string>{"1. A", "-", "2. B", "3. ", "4. C"}));
    // 128 programs and the one separator: "Store Patch" ends at "128. ".
    EXPECT_EQ(store.size(), 129u);
    EXPECT_EQ(store.back(), "128. ");
    // Program n's entry skips the separators before it.
    EXPECT_EQ(ProgramEntryIndex(t.names, 0), 0);
    EXPECT_EQ(ProgramEntryIndex(t.names, 1), 2);
    EXPECT_EQ(ProgramEntryIndex(t.names, 3), 4);
    EXPECT_EQ(ProgramEntryIndex(t.names, 127), 128);
    EXPECT_EQ(ProgramEntryIndex(t.names, 128), -1);
    EXPECT_EQ(ProgramEntryIndex(t.names, -1), -1);
}

TEST(ProgramList, StepsPassSeparatorsAndEmptySlotsAndStopAtTheEnds)
{
    const Table t({"A", "-", "B", "", "C"});
    struct Case {
        int program, direction, count, expected;
    } cases[] = {
        {0, 1, 1, 1},     // A -> B over the separator
        {1, 1, 1, 3},     // B -> C over the empty slot
        {3, 1, 1, -1},    // C is the last program
        {3, -1, 1, 1},    // C -> B
        {1, -1, 1, 0},    // B -> A
        {0, -1, 1, -1},   // nothing before A
        {-1, 1, 1, 0},    // from before the table: the first program
    };
    for (const Case& c : cases)
        EXPECT_EQ(StepProgram(t.names, c.program, c.direction, c.count), c.expected)
            << c.program << " " << c.direction;
}

TEST(ProgramList, AColumnStepCountsThirtyTwoEntriesSeparatorsIncluded)
{
    Table t({});
    for (int i = 0; i < 100; i++) std::snprintf(t.names[i], kProgramNameSize, "P%d", i);
    EXPECT_EQ(StepProgram(t.names, 0, 1, 32), 32);
    EXPECT_EQ(StepProgram(t.names, 40, -1, 32), 8);
    EXPECT_EQ(StepProgram(t.names, 80, 1, 32), -1);   // 112 is empty, and so is all after 99
    // A separator counts as a step but is no program.
    std::strcpy(t.names[10], "-");
    EXPECT_EQ(StepProgram(t.names, 0, 1, 32), 31);
}

TEST(ProgramList, AFullTableOfSeparatorsAndNamesStaysBounded)
{
    Table t({});
    for (int i = 0; i < kBankNameEntries; i++) std::strcpy(t.names[i], i % 2 ? "-" : "X");
    ProgramListItem items[kBankNameEntries];
    // The walk ends at the 128th program, the last entry but one.
    EXPECT_EQ(WalkProgramList(t.names, true, items, kBankNameEntries), kBankNameEntries - 1);
    EXPECT_EQ(WalkProgramList(t.names, true, items, 7), 7);
    EXPECT_EQ(StepProgram(t.names, 127, 1, 1), -1);
    EXPECT_EQ(StepProgram(t.names, 126, 1, 1), 127);
    EXPECT_EQ(StepProgram(t.names, 0, 1, 1000), -1);
}

// Every program the Store Patch list numbers is found at the entry the list gives it, and no
// other number is found, whatever mix of separators the table holds (past the 128th program
// included).
TEST(ProgramList, AProgramIsFoundWhereTheListPutsIt)
{
    struct Layout {
        const char* what;
        int every;   // every n-th entry is a separator (0: none)
        int run;   // entries from 0 that are all separators
    };
    const Layout layouts[] = {{"plain", 0, 0},        {"every other", 2, 0}, {"every third", 3, 0},
                              {"leading run", 0, 100}, {"all separators", 1, 0}, {"run then every other", 2, 60}};
    for (const Layout& l : layouts) {
        Table t({});
        for (int i = 0; i < kBankNameEntries; i++) {
            const bool separator = i < l.run || (l.every && i % l.every == 0);
            std::strcpy(t.names[i], separator ? "-" : (i % 5 == 4 ? "" : "P"));
        }
        ProgramListItem items[kBankNameEntries];
        const int count = WalkProgramList(t.names, true, items, kBankNameEntries);
        std::vector<int> expected(300, -1);
        for (int i = 0; i < count; i++)
            if (items[i].kind != ProgramListItem::kSeparator) expected[items[i].program] = items[i].entry;
        for (int program = -1; program < 300; program++)
            EXPECT_EQ(ProgramEntryIndex(t.names, program), program < 0 ? -1 : expected[program])
                << l.what << ", program " << program;
    }
}
