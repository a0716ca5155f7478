// A line's identity: a /dev/serial/by-id style link that points at the node when there is one
// (searched in the test's own folder), else the node's device number and change time.
#include "platform/posix/serial/line_identity.h"

#include "support/pty_pair.h"
#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace halvo::posix {
namespace {

TEST(LineIdentity, ANodeWithoutALinkIsItsDeviceNumberAndChangeTimeAndKeepsIt) {
    Pty one, two;
    ASSERT_FALSE(one.slave.empty());
    ASSERT_FALSE(two.slave.empty());
    // The search goes through this folder, which gets no link to either node, so the fallback form
    // is what comes back.
    const std::string none = test::SCRATCH_FOLDER("by-id");
    std::string error;
    const std::string id = line_identity(one.slave, error, none);
    ASSERT_FALSE(id.empty()) << error;
    // Path, then major:minor, then seconds and nine fraction digits, for example "/dev/pts/3 136:3
    // 1700000000.012345678"; a fraction not padded to nine digits would not match.
    EXPECT_TRUE(std::regex_match(id, std::regex(one.slave + R"( [0-9]+:[0-9]+ [0-9]+\.[0-9]{9})")))
        << id;
    // Holds only while asking leaves the node's change time alone, since that time is part of the
    // words.
    EXPECT_EQ(line_identity(one.slave, error, none), id) << "the same node, the same words";
    EXPECT_NE(line_identity(two.slave, error, none), id) << "another node";
    // A link to the node is the node.
    const std::string link = test::SCRATCH_FOLDER("links") + "/line";
    // This link lies outside the searched folder, so it must be followed to the node and its own
    // name must not appear in the identity.
    std::filesystem::create_symlink(one.slave, link);
    EXPECT_EQ(line_identity(link, error, none), id);
}

TEST(LineIdentity, AByIdLinkThatPointsAtTheNodeNamesIt) {
    Pty one, two;
    const std::string by_id = test::SCRATCH_FOLDER("by-id");
    std::filesystem::create_symlink(two.slave, by_id + "/usb-Other_Adapter-if00-port0");
    std::filesystem::create_symlink(one.slave, by_id + "/usb-FTDI_FT232R_A1B2C3-if00-port0");
    // A dangling link must be passed over, not end the search: directory order is unspecified, so
    // it may come up before the match.
    std::filesystem::create_symlink("/nonexistent", by_id + "/usb-Gone-if00-port0");
    std::string error;
    EXPECT_EQ(line_identity(one.slave, error, by_id), by_id + "/usb-FTDI_FT232R_A1B2C3-if00-port0");
    EXPECT_EQ(line_identity(by_id + "/usb-Other_Adapter-if00-port0", error, by_id),
              by_id + "/usb-Other_Adapter-if00-port0")
        << "opened by its link or by its node, the same";
}

TEST(LineIdentity, WhatIsNoDeviceIsRefusedWithTheReason) {
    const std::string folder = test::SCRATCH_FOLDER("line");
    std::string error;
    EXPECT_EQ(line_identity(folder + "/ttyUSB9", error, folder), "");
    EXPECT_EQ(error, folder + "/ttyUSB9: No such file or directory");
    // The folder exists, so this gets past the lookup and fails on the file type; the new reason
    // must replace the one left in error.
    EXPECT_EQ(line_identity(folder, error, folder), "");
    EXPECT_EQ(error, folder + ": not a character device");
}

} // namespace
} // namespace halvo::posix
