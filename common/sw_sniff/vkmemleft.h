// How much memory this process may still take before the system runs out:
// the machine's available memory, or less where a memory cgroup limits it.
#pragma once

#include <cstdint>
#include <string>

namespace memleft {

constexpr uint64_t UNKNOWN = UINT64_MAX;

// The least of MemAvailable in procRoot/meminfo and, for this process's memory
// cgroup and each above it, its limit less its use (cgroup v2 memory.max and
// memory.current, or v1 memory.limit_in_bytes and memory.usage_in_bytes) under
// cgroupRoot; UNKNOWN when none of them can be read.
uint64_t read(const std::string& procRoot, const std::string& cgroupRoot);

// What read gives for this system, or the test source when one is set.
uint64_t bytesLeft();
// Test seam: bytesLeft asks source instead of the system; null: the system again.
void setSource(uint64_t (*source)());

}  // namespace memleft
