// The watch on the system's own notifications, against files in a temporary
// directory: what is told, and what is not.
#include "platform/watch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kelvo::platform {
namespace {

namespace fs = std::filesystem;

class watch : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp needs the six X's at the end and writes the name it made over them, so dir is taken
    // from pattern only after the call.
    std::string pattern = fs::temp_directory_path() / "kelvo-watch-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override { fs::remove_all(dir); }
  void write(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
  }
  // What a watch has to tell, once its descriptor polls readable (or at
  // once, when it does not within a tenth of a second).
  template <typename Watch>
  static auto told(Watch& watch) {
    // The result of poll is ignored: a test that expects nothing waits out the 100 ms and still
    // collects, while one that expects news goes on as soon as it comes.
    pollfd ready{watch.fd(), POLLIN, 0};
    poll(&ready, 1, 100);
    return watch.collect();
  }
  file_events told() { return told(changes); }

  fs::path dir;
  file_watch changes;
};

TEST_F(watch, tells_of_its_file_saved_in_place_replaced_chmodded_or_removed) {
  const fs::path file = dir / "buttons";
  write(file, "play a\n");
  ASSERT_TRUE(changes.watch(file.c_str()));
  EXPECT_FALSE(told().file);

  // Both neighbours lie in the same directory, and buttons.swp even begins with the watched name,
  // so only a match of the whole name passes.
  write(dir / "other", "x");
  write(dir / "buttons.swp", "x");
  EXPECT_FALSE(told().file) << "a file beside it is not it";
  write(file, "play b\n");
  EXPECT_TRUE(told().file);
  write(dir / "buttons.new", "play c\n");
  EXPECT_FALSE(told().file);
  // The rename puts another inode under the watched name. The told() before it has used up the
  // news of writing buttons.new, so what is told here comes from the rename alone.
  fs::rename(dir / "buttons.new", file);
  EXPECT_TRUE(told().file);
  fs::permissions(file, fs::perms::group_write, fs::perm_options::add);
  EXPECT_TRUE(told().file);
  fs::remove(file);
  EXPECT_TRUE(told().file);
  EXPECT_FALSE(told().file) << "told only once";
}

TEST_F(watch, follows_a_node_by_its_link_through_its_directory) {
  const fs::path node = dir / "hidraw7";
  write(node, "");
  // The link's target is relative, so it resolves against the link's own directory, not the
  // working directory.
  fs::create_symlink("hidraw7", dir / "apple-remote");
  node_watch nodes;
  ASSERT_TRUE(nodes.watch(0, (dir / "apple-remote").c_str()));

  write(dir / "hidraw8", "");
  fs::permissions(dir / "hidraw8", fs::perms::owner_exec,
                  fs::perm_options::add);
  EXPECT_FALSE(told(nodes).changed[0]) << "another node is not it";

  fs::permissions(node, fs::perms::others_read, fs::perm_options::add);
  const node_events changed = told(nodes);
  EXPECT_TRUE(changed.changed[0]);
  EXPECT_FALSE(changed.receiver_gone);
  EXPECT_FALSE(changed.changed[1]);

  // The link stays behind and dangles; receiver_gone sets this apart from the change of mode
  // above, which sets changed[0] alone.
  fs::remove(node);
  const node_events gone = told(nodes);
  EXPECT_TRUE(gone.changed[0]);
  EXPECT_TRUE(gone.receiver_gone);

  // The node then returns under the name the link still points to, so silence here comes from
  // unwatch and not from a broken link.
  nodes.unwatch(0);
  write(node, "");
  EXPECT_FALSE(told(nodes).changed[0]);
}

}  // namespace
}  // namespace kelvo::platform
