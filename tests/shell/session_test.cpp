/*
 * Runs the program from start to exit against scripted device replies and keyboard lines, then
 * checks the exit code, frames sent, console bytes and error text. Each test builds its own
 * Session and queues replies and keys before run(), which returns only once the program has ended.
 * The cases cover start-up, the menu, and endings by selection 0, exhausted input or a failing
 * device.
 */
#include "shell/halvo.h"

#include "support/session.h"

#include <gtest/gtest.h>

namespace halvo::test {
namespace {

const Bytes UPLOAD_COMMAND = framed({5});
const Bytes STATUS_COMMAND = framed({4});

TEST(Session, SelectionZeroClosesTheDeviceClearsTheScreenAndExits) {
    Session s;
    s.healthy_device(1);
    s.keyboard.type({"0"});
    EXPECT_EQ(s.run(), EXIT_NORMAL);
    EXPECT_EQ(s.device.frames, (std::vector<Bytes>{UPLOAD_COMMAND, STATUS_COMMAND}));
    EXPECT_EQ(s.device.opens, 1);
    EXPECT_EQ(s.device.closes, 1);
    EXPECT_FALSE(s.device.is_open);
    const std::string& out = s.console.bytes;
    // The literal is split because \x takes every hex digit that follows, so "\x1bE" would be read
    // as one escape, 0x1BE.
    EXPECT_EQ(out.substr(out.size() - 2), "\x1b"
                                          "E");
    EXPECT_EQ(s.errors.text, "");
}

TEST(Session, StartUpShowsTheUploadMessageUntilTheUploadIsOver) {
    Session s;
    s.device.reply(upload_reply({}));
    // A silent device at the first status request: check the screen the upload left behind.
    s.keyboard.type({"0"});
    const std::string title = "\x1b"
                              "E\x1bp       Z - 1 0 0 / C P - 2 9 0   X - 1 0\x1bq";
    ASSERT_EQ(s.run(), EXIT_NORMAL);
    const std::string& out = s.console.bytes;
    EXPECT_EQ(out.rfind(title, 0), 0u);
    // Row and column are sent plus 31: 0x2b is row 12, 0x3a column 27, hence the 26 spaces
    // expected before this message elsewhere.
    const std::size_t message = out.find("\x1bY\x2b\x3a\x1bpUploading Timer Events...\x1bq");
    ASSERT_NE(message, std::string::npos);
    EXPECT_LT(message, out.find(title, 1)) << "the message comes before the first status screen";
}

TEST(Session, OutOfRangeSelectionsAreReportedAndRunNothing) {
    Session s;
    s.healthy_device(1);
    s.keyboard.type({"12", "-1", "menu", "0"});
    EXPECT_EQ(s.run(), EXIT_NORMAL);
    EXPECT_EQ(s.pause.waits.size(), 3u);
    // The upload and one status request; a status request per rejected line would make five.
    EXPECT_EQ(s.device.frames.size(), 2u) << "no dialogue ran, the menu was not redrawn";
}

TEST(Session, EndOfInputStopsInOrder) {
    Session s;
    s.healthy_device(1);
    // The blank line selects nothing; the next read finds no input left and ends the run.
    s.keyboard.type({"  "});
    EXPECT_EQ(s.run(), EXIT_STOPPED);
    EXPECT_EQ(s.device.closes, 1);
    EXPECT_EQ(s.console.bytes.substr(s.console.bytes.size() - 2), "\x1b"
                                                                  "E");
    EXPECT_EQ(s.errors.text, "halvo: the keyboard input ended\n");
}

TEST(Session, ADeviceThatCannotBeOpenedStopsBeforeAnythingIsSent) {
    Session s;
    s.device.refuse_open = true;
    EXPECT_EQ(s.run(), EXIT_NO_DEVICE);
    EXPECT_TRUE(s.device.frames.empty());
    EXPECT_EQ(s.screen().row_text(12), std::string(26, ' ') + "Uploading Timer Events...");
    EXPECT_EQ(s.errors.text, "halvo: cannot open AUX: no such device\n");
}

TEST(Session, NoAnswerToTheUploadStopsTheProgram) {
    Session s;
    // Were the menu reached, this would give EXIT_NORMAL.
    s.keyboard.type({"0"});
    EXPECT_EQ(s.run(), EXIT_STOPPED);
    EXPECT_EQ(s.device.closes, 1);
    EXPECT_EQ(s.errors.text,
              "halvo: the CP-290 does not answer: no answer from the scripted device\n");
}

TEST(Session, TheStatusIsAskedBeforeEverySelection) {
    Session s;
    s.healthy_device(3);
    s.keyboard.type({"5", "", "0"}); // the list, its final pause, then exit
    EXPECT_EQ(s.run(), EXIT_NORMAL);
    // One upload plus a status request before each of the two selections; listing sends nothing.
    ASSERT_EQ(s.device.frames.size(), 3u);
    EXPECT_EQ(s.device.frames[2], STATUS_COMMAND);
}

} // namespace
} // namespace halvo::test
