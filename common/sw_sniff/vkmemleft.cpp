#include "vkmemleft.h"

#include <algorithm>
#include <atomic>
#include <fstream>

namespace memleft {

namespace {

std::atomic<uint64_t (*)()> gSource{nullptr};

// The first number in the file; false when there is none ("max" among them).
bool readNumber(const std::string& path, uint64_t& value) {
  std::ifstream in(path);
  return static_cast<bool>(in >> value);
}

// Kernel units: "MemAvailable:   22960384 kB".
uint64_t memAvailable(const std::string& procRoot) {
  std::ifstream in(procRoot + "/meminfo");
  std::string key;
  uint64_t kib = 0;
  std::string rest;
  while (in >> key >> kib) {
    std::getline(in, rest);
    if (key == "MemAvailable:") return kib * 1024;
  }
  return UNKNOWN;
}

// Limit less use for the cgroup at path and each one above it, down to dir.
uint64_t cgroupLeft(const std::string& dir, std::string path, const char* limitFile, const char* useFile) {
  uint64_t left = UNKNOWN;
  for (;;) {
    uint64_t limit = 0, used = 0;
    const std::string at = dir + path;
    if (readNumber(at + "/" + limitFile, limit) && readNumber(at + "/" + useFile, used))
      left = std::min(left, limit > used ? limit - used : 0);
    if (path.empty() || path == "/") return left;
    const size_t slash = path.rfind('/');
    path = slash == std::string::npos ? "" : path.substr(0, slash);
  }
}

}  // namespace

uint64_t read(const std::string& procRoot, const std::string& cgroupRoot) {
  uint64_t left = memAvailable(procRoot);
  // "0::/path" for v2, "N:...memory...:/path" for the v1 memory controller.
  std::ifstream groups(procRoot + "/self/cgroup");
  std::string line;
  while (std::getline(groups, line)) {
    const size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
    const std::string path = line.substr(second + 1);
    if (controllers == ",,")
      left = std::min(left, cgroupLeft(cgroupRoot, path, "memory.max", "memory.current"));
    else if (controllers.find(",memory,") != std::string::npos)
      left = std::min(left, cgroupLeft(cgroupRoot + "/memory", path, "memory.limit_in_bytes", "memory.usage_in_bytes"));
  }
  return left;
}

uint64_t bytesLeft() {
  if (uint64_t (*source)() = gSource.load(std::memory_order_acquire)) return source();
  return read("/proc", "/sys/fs/cgroup");
}

void setSource(uint64_t (*source)()) { gSource.store(source, std::memory_order_release); }

}  // namespace memleft
