// The memory left: the machine's available memory, or less where the memory
// cgroup of the process, or one above it, leaves less.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "vkmemleft.h"

namespace fs = std::filesystem;

TEST(MemoryLeft, LeastOfAvailableAndEveryCgroupAbove) {
  const fs::path root = fs::temp_directory_path() / ("qx-memleft-" + std::to_string(getpid()));
  auto put = [&](const std::string& file, const std::string& text) {
    fs::create_directories((root / file).parent_path());
    std::ofstream(root / file) << text;
  };
  auto left = [&] { return memleft::read((root / "proc").string(), (root / "cg").string()); };
  constexpr uint64_t GIB = uint64_t(1) << 30;
  put("proc/meminfo", "MemTotal:       33554432 kB\nMemAvailable:    8388608 kB\n");
  EXPECT_EQ(left(), 8 * GIB) << "no cgroup";
  put("proc/self/cgroup", "0::/a/b\n");  // v2: b unlimited, a leaves 2 GiB, the root has no limit
  put("cg/a/b/memory.max", "max\n");
  put("cg/a/b/memory.current", "123\n");
  put("cg/a/memory.max", std::to_string(3 * GIB));
  put("cg/a/memory.current", std::to_string(GIB));
  EXPECT_EQ(left(), 2 * GIB);
  put("cg/a/memory.current", std::to_string(4 * GIB));
  EXPECT_EQ(left(), 0u) << "over its limit";
  put("proc/self/cgroup", "5:cpu,memory:/c\n1:name=systemd:/\n");  // v1
  put("cg/memory/c/memory.limit_in_bytes", std::to_string(GIB));
  put("cg/memory/c/memory.usage_in_bytes", std::to_string(GIB / 4));
  EXPECT_EQ(left(), GIB / 4 * 3);
  fs::remove(root / "proc/meminfo");
  put("proc/self/cgroup", "");
  EXPECT_EQ(left(), memleft::UNKNOWN);
  fs::remove_all(root);
}
