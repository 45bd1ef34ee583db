// testcard --image: an image it cannot read still gives the card (marked "NOT READ") but the
// run fails with status 1; a readable image gives 0.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "TestSupport.h"

TEST(TestcardStatus, AnImageThatCannotBeReadFailsTheRun)
{
    testsupport::TempDir dir;
    dir.write("bad.png", std::string("\x89PNG\r\n\x1a\n") + std::string(200, 'x'));
    ASSERT_TRUE(testsupport::MakeNode(dir.file("fifo"), 'p'));
    struct Case {
        std::string image;
        int status;
    } cases[] = {
        {"", 0},
        {dir.file("bad.png"), 1},
        {dir.file("fifo"), 1},
        {dir.file("missing.png"), 1},
        {dir.file("card.png"), 0},   // the card written by the first run
    };
    for (const Case& c : cases) {
        const std::string cmd = std::string("timeout 20 ") + TESTCARD_PROGRAM +
            (c.image.empty() ? "" : " --image '" + c.image + "'") + " '" + dir.file(c.image.empty() ? "card.png" : "out.png") +
            "' > /dev/null 2>&1";
        const int raw = std::system(cmd.c_str());
        EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, c.status) << c.image;
    }
}
