// Fuzz target of the raw capture reader and packet decoder, on the input of
// fuzzraw.h. The decode must end, keep its progress within the buffer and
// make only packet and reset rows.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzzraw.h"
#include "vkrawevt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::vector<uint8_t> raw = fuzzRawCapture(data, size);

  TrowVec rows;
  Tevents events(raw);
  uint64_t progress = 0;
  uint64_t last = 0;
  while (events.getNextEvent(rows, progress)) {
    if (progress < last || progress > raw.size()) std::abort();
    last = progress;
  }
  for (const TrowPtr& r : rows)
    if (!r || static_cast<unsigned>(r->kind) > RK_HANDSHAKE) std::abort();
  return 0;
}
