// blepgen's output is replaced atomically: a temporary name planted as a link beside it is
// never written through, and a device named as the output stays a device.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "TestSupport.h"

namespace {

int RunTool(const std::string& out)
{
    const std::string cmd = std::string("timeout 120 ") + BLEPGEN_PROGRAM + " '" + out + "' > /dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}   // namespace

TEST(BlepgenWrite, PlantedTemporaryLinksAndDevicesAreNotReplaced)
{
    testsupport::TempDir dir;
    dir.write("victim", "keep me");
    ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("Tables.cpp.tmp").c_str()), 0);
    EXPECT_EQ(RunTool(dir.file("Tables.cpp")), 0);
    EXPECT_EQ(dir.read("victim"), "keep me");
    EXPECT_NE(dir.read("Tables.cpp").find("BlepTables"), std::string::npos);

    const std::string node = dir.file("null");
    if (!testsupport::MakeNode(node, 'c')) GTEST_SKIP() << "device nodes cannot be made here";
    EXPECT_EQ(RunTool(node), 0);
    EXPECT_EQ(testsupport::NodeType(node), unsigned(S_IFCHR));
}
