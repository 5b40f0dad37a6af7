// The memory left to the process: the machine's available memory, or less
// where its memory cgroup, or one above it, leaves less.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vkmemleft.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t GIB = uint64_t(1) << 30;

class MemoryLeft : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("qx-memleft-" + std::to_string(getpid()));
    fs::create_directories(root / "proc/self");
    put("proc/meminfo", "MemTotal:       33554432 kB\nMemFree:  1024 kB\nMemAvailable:    8388608 kB\n");
  }
  void TearDown() override { fs::remove_all(root); }
  void put(const std::string& file, const std::string& text) {
    fs::create_directories((root / file).parent_path());
    std::ofstream(root / file) << text;
  }
  uint64_t left() { return memleft::read((root / "proc").string(), (root / "cg").string()); }
  fs::path root;
};

TEST_F(MemoryLeft, LeastOfAvailableAndEveryCgroupAbove) {
  EXPECT_EQ(left(), 8 * GIB) << "no cgroup file";
  // v2: the group itself is unlimited, its parent leaves 2 GiB, the root has no limit file.
  put("proc/self/cgroup", "0::/a/b\n");
  put("cg/a/b/memory.max", "max\n");
  put("cg/a/b/memory.current", "123\n");
  put("cg/a/memory.max", std::to_string(3 * GIB) + "\n");
  put("cg/a/memory.current", std::to_string(GIB) + "\n");
  EXPECT_EQ(left(), 2 * GIB);
  put("cg/a/memory.current", std::to_string(4 * GIB) + "\n");
  EXPECT_EQ(left(), 0u) << "a group over its limit leaves nothing";
  // v1 memory controller among others; a limit above what is available does not count.
  put("proc/self/cgroup", "5:cpu,memory:/c\n1:name=systemd:/\n");
  put("cg/memory/c/memory.limit_in_bytes", std::to_string(GIB) + "\n");
  put("cg/memory/c/memory.usage_in_bytes", std::to_string(GIB / 4) + "\n");
  EXPECT_EQ(left(), GIB / 4 * 3);
  put("cg/memory/c/memory.limit_in_bytes", "9223372036854771712\n");
  EXPECT_EQ(left(), 8 * GIB);
  // Nothing readable: unknown.
  fs::remove(root / "proc/meminfo");
  put("proc/self/cgroup", "");
  EXPECT_EQ(left(), memleft::UNKNOWN);
}

}  // namespace
