// The raw capture of a fuzz input: bit 0 of the first byte puts the magic in
// front of the rest, so the fuzzer need not find it; the rest is the capture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// size must be at least 1. Exactly sized, so that a read past the end is caught.
inline std::vector<uint8_t> fuzzRawCapture(const uint8_t* data, size_t size) {
  static const uint8_t MAGIC[8] = {'V', 'A', 'R', 'N', 'O', 'K', 'E', '.'};
  const bool addMagic = data[0] & 1u;
  std::vector<uint8_t> raw((addMagic ? 8 : 0) + size - 1);
  size_t at = 0;
  if (addMagic)
    for (uint8_t m : MAGIC) raw[at++] = m;
  for (size_t i = 1; i < size; ++i) raw[at++] = data[i];
  return raw;
}
