// The state folder on Linux: files by name, replaced whole, and no name that leads out of it.
#include "platform/posix/files/store_folder.h"

#include "support/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace halvo::posix {
namespace {

// The steps share one store and build on each other: the files written first are the ones later
// listed, read, measured and removed.
TEST(FolderStore, FilesByNameReplacedWholeAndNothingOutsideTheFolder) {
    const std::string root = test::SCRATCH_FOLDER("store");
    FolderStore store(root + "/state"); // made at the first write
    EXPECT_TRUE(store.names().empty());
    std::string error;
    // The explicit length keeps the zero bytes; built from the literal alone, the string would end
    // after \xFF and hold one byte instead of four.
    const std::string bytes("\xFF\x00\x08\x00", 4);
    ASSERT_TRUE(store.replace("cp290-20270102T170000Z-apply.X10", bytes, error)) << error;
    ASSERT_TRUE(store.replace("cp290-pending.json", "[]", error)) << error;
    ASSERT_TRUE(store.replace("cp290-pending.json", "[1]", error)) << error;
    std::filesystem::create_directory(root + "/state/sub");
    std::vector<std::string> names = store.names();
    // Sorted so that the comparison does not depend on the order in which names() lists the files.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"cp290-20270102T170000Z-apply.X10", "cp290-pending.json"}))
        << "no folder, no temporary file left";
    std::string read;
    bool missing = true;
    ASSERT_TRUE(store.read("cp290-20270102T170000Z-apply.X10", read, missing, error)) << error;
    EXPECT_EQ(read, bytes);
    EXPECT_EQ(store.size("cp290-pending.json"), 3u);
    EXPECT_FALSE(store.read("nothing", read, missing, error));
    EXPECT_TRUE(missing);

    // A real file, so "../outside" from the state folder leads to something that exists and its
    // refusal cannot be put down to absence.
    std::ofstream(root + "/outside") << "secret";
    for (const char* name : {"../outside", "/etc/passwd", "..", ".", "", "sub/x"}) {
        EXPECT_FALSE(store.read(name, read, missing, error)) << name;
        EXPECT_FALSE(store.replace(name, "x", error)) << name;
        EXPECT_FALSE(store.remove(name, error)) << name;
        EXPECT_FALSE(store.size(name)) << name;
    }
    EXPECT_TRUE(std::filesystem::exists(root + "/outside"));
    ASSERT_TRUE(store.remove("cp290-pending.json", error)) << error;
    // Two files less the one removed; the folder "sub" is still there and is not counted.
    EXPECT_EQ(store.names().size(), 1u);
}

} // namespace
} // namespace halvo::posix
