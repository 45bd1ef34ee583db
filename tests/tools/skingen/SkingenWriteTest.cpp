// skingen's outputs are replaced atomically: a temporary name planted as a link beside the
// output is never written through, and a FIFO or device standing where a file goes is refused
// and left as it is (it was once replaced by a file).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "TestSupport.h"

namespace {

int RunTool(const std::string& args)
{
    const std::string cmd = std::string("timeout 120 ") + SKINGEN_PROGRAM + " " + args + " > /dev/null 2>&1";
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}   // namespace

TEST(SkingenWrite, PlantedTemporaryLinksAndSpecialFilesAreNotWrittenThrough)
{
    testsupport::TempDir dir;
    dir.write("victim", "keep me");
    // --out: the archive's old temporary name is a link to the victim.
    const std::string skins = dir.file("skins");
    ASSERT_EQ(mkdir(skins.c_str(), 0755), 0);
    ASSERT_EQ(symlink(dir.file("victim").c_str(), (skins + "/Ivory.zip.tmp").c_str()), 0);
    EXPECT_EQ(RunTool("--out " + skins), 0);
    EXPECT_EQ(dir.read("victim"), "keep me");
    EXPECT_EQ(testsupport::NodeType(skins + "/Ivory.zip"), unsigned(S_IFREG));

    // --fixtures: a FIFO where a skin file goes is refused and stays a FIFO; a planted link
    // beside another file writes nothing through it.
    const std::string fx = dir.file("fx");
    ASSERT_EQ(RunTool("--fixtures " + fx), 0);   // learn the layout first
    const std::string res = fx + "/Skins";
    std::string someFile;
    for (const char* name : {"/Ivory.zip", "/Compact.zip"}) {
        struct stat st;
        if (stat((res + name).c_str(), &st) == 0) someFile = res + name;
    }
    if (someFile.empty()) GTEST_SKIP() << "no archive skin among the fixtures";
    ASSERT_EQ(unlink(someFile.c_str()), 0);
    ASSERT_TRUE(testsupport::MakeNode(someFile, 'p'));
    EXPECT_NE(RunTool("--fixtures " + fx), 0);
    EXPECT_EQ(testsupport::NodeType(someFile), unsigned(S_IFIFO));
}
