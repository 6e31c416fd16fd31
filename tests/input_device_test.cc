// Finding the receiver's input device through sysfs, against a made-up
// sysfs tree for /dev/null's device numbers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/descriptor.h"
#include "platform/platform.h"

namespace kelvo::platform {
namespace {

namespace fs = std::filesystem;

class input_device : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "kelvo-input.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root = pattern;
    null.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(null.valid());
    struct stat status {};
    ASSERT_EQ(fstat(null.get(), &status), 0);
    device = root / "sys/dev/char" /
             (std::to_string(major(status.st_rdev)) + ":" +
              std::to_string(minor(status.st_rdev))) /
             "device";
  }
  void TearDown() override { fs::remove_all(root); }

  // Makes the directories below the device, such as input/input7/event7.
  void make(const std::vector<fs::path>& directories) {
    for (const fs::path& directory : directories) {
      fs::create_directories(device / directory);
    }
  }
  std::string found() {
    input_device_path path{};
    errno = 0;
    if (!find_input_device(null.get(), path, (root / "sys").c_str(), "/dev")) {
      return errno == ENOENT ? "(none)"
                             : "(errno " + std::to_string(errno) + ")";
    }
    return path.data();
  }

  fs::path root;
  fs::path device;
  descriptor null;
};

TEST_F(input_device, is_the_event_node_of_the_receivers_input_device) {
  make({"hidraw/hidraw0", "input/input7/capabilities", "input/input7/event7"});
  fs::create_directories(device / "input/input7/power");
  EXPECT_EQ(found(), "/dev/input/event7");
}

TEST_F(input_device, is_none_without_one) {
  // No input directory (hid-generic), an input device without an event
  // node, and a descriptor that is no character device.
  EXPECT_EQ(found(), "(none)");
  make({"input/input3/mouse0"});
  EXPECT_EQ(found(), "(none)");
  make({"input/input3/event3"});
  EXPECT_EQ(found(), "/dev/input/event3");
  const descriptor directory(open(root.c_str(), O_RDONLY | O_DIRECTORY));
  input_device_path path{};
  EXPECT_FALSE(find_input_device(directory.get(), path, root.c_str(), "/dev"));
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(input_device, many_entries_are_searched_through) {
  // More entries than one read of the directory returns.
  std::vector<fs::path> many;
  for (int i = 0; i < 300; ++i) {
    many.push_back(fs::path("input/input1") /
                   ("power-of-a-long-name-" + std::to_string(i)));
  }
  many.push_back("input/input1/event12");
  make(many);
  EXPECT_EQ(found(), "/dev/input/event12");
}

}  // namespace
}  // namespace kelvo::platform
