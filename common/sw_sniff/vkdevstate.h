// Device state of a data set: one forward pass over the roots of the row tree
// works out, per device address from bus reset to bus reset, which device and
// configuration descriptors were read, which configuration was set and which
// alternate setting each interface has. A change takes effect after the
// control transfer that made it, and only when that transfer completed by the
// engine's rule (Ttransfer::findData). A row then looks up the state in force
// at its own place instead of searching back. What the descriptors mean is
// left to the decode scripts: this keeps only which transfer holds what.
#pragma once

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "vkrows.h"

// What the capture showed of one device; never changed once published.
struct TdevInfo {
  std::shared_ptr<Ttransfer> device;  // the transfer that read the device descriptor
  // Configuration descriptors read, by bConfigurationValue.
  std::vector<std::pair<int, std::shared_ptr<Ttransfer>>> configs;
  int configured = -1;  // the configuration set; -1 when none was set
  std::vector<std::pair<int, int>> alternates;  // interface and alternate setting set

  // The descriptor of the configuration in force: the one set, or, with none
  // set, the only one read. Null when the capture does not show it.
  Ttransfer* configInForce() const;
};

class TdevState {
 public:
  // Replaces what was worked out before. Rows must have their display handles.
  // Also works out every control transfer's data stage.
  void build(const TrowVec& roots);
  // The state of device addr in force at display row handle; null when the
  // capture shows nothing of that device since its last reset.
  const TdevInfo* at(int handle, int addr) const;
  // Versions kept over all addresses: one per change of state.
  size_t versions() const;

 private:
  struct Tversion {
    int after;  // applies to display rows after this handle
    std::shared_ptr<const TdevInfo> info;
  };
  void publish(int after, int addr, std::shared_ptr<const TdevInfo> info);
  const std::shared_ptr<const TdevInfo>& latest(int addr) const;
  void apply(const std::shared_ptr<Ttransfer>& transfer, int after);
  void reset(int after);

  std::array<std::vector<Tversion>, 128> Fversions;
};
