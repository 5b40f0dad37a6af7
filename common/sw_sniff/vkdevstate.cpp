#include "vkdevstate.h"

#include <algorithm>

namespace {

constexpr int REQ_GET_DESCRIPTOR = 6;
constexpr int REQ_SET_ADDRESS = 5;
constexpr int REQ_SET_CONFIGURATION = 9;
constexpr int REQ_SET_INTERFACE = 11;
constexpr int DESC_DEVICE = 1;
constexpr int DESC_CONFIGURATION = 2;
constexpr int MAX_ADDRESS = 127;

// The highest display handle under a row: handles run in display order.
int lastHandle(const Tbase* row) {
  int last = row->handle;
  for (;;) {
    auto group = dynamic_cast<const Tgrouper*>(row);
    if (!group || group->children.empty() || !group->children.back()) return last;
    row = group->children.back().get();
    last = std::max(last, row->handle);
  }
}

// A read replaces the one kept unless it holds less, or the same bytes.
bool better(const std::shared_ptr<Ttransfer>& kept, Ttransfer& read) {
  if (!kept) return true;
  const TbyteVec& old = kept->findData();
  return read.findData().size() >= old.size() && read.findData() != old;
}

template <class V>
auto findKey(V& pairs, int key) {
  return std::find_if(pairs.begin(), pairs.end(), [key](const auto& p) { return p.first == key; });
}

}  // namespace

Ttransfer* TdevInfo::configInForce() const {
  if (configured >= 0) {
    auto it = findKey(configs, configured);
    return it == configs.end() ? nullptr : it->second.get();
  }
  return configs.size() == 1 ? configs.front().second.get() : nullptr;
}

void TdevState::build(const TrowVec& roots) {
  for (auto& v : Fversions) v.clear();
  for (const TrowPtr& root : roots) {
    if (!root) continue;
    if (root->kind == RK_RESET) {
      reset(root->handle);
    } else if (root->kind == RK_TRANSFER) {
      if (auto transfer = std::dynamic_pointer_cast<Ttransfer>(root)) apply(transfer, lastHandle(transfer.get()));
    }
  }
}

const std::shared_ptr<const TdevInfo>& TdevState::latest(int addr) const {
  static const std::shared_ptr<const TdevInfo> none;
  const auto& v = Fversions[static_cast<size_t>(addr)];
  return v.empty() ? none : v.back().info;
}

void TdevState::publish(int after, int addr, std::shared_ptr<const TdevInfo> info) {
  Fversions[static_cast<size_t>(addr)].push_back({after, std::move(info)});
}

void TdevState::reset(int after) {
  // Every address is given anew after a reset.
  for (int addr = 0; addr <= MAX_ADDRESS; ++addr)
    if (latest(addr)) publish(after, addr, nullptr);
}

void TdevState::apply(const std::shared_ptr<Ttransfer>& self, int after) {
  Ttransfer& transfer = *self;
  transfer.findData();
  auto request = transfer.findRequest();
  auto token = request ? transfer.findSetupTransax()->findTokenPkt() : nullptr;
  if (!request || !transfer.success || !token || token->endp != 0) return;
  const int addr = token->addr & MAX_ADDRESS;
  const TbyteVec& b = request->data;
  const int wValue = b[2] | (b[3] << 8);
  const int wIndex = b[4] | (b[5] << 8);
  const auto& now = latest(addr);
  TdevInfo next = now ? *now : TdevInfo();
  const TbyteVec& stage = transfer.data;

  if (b[0] == 0x80 && b[1] == REQ_GET_DESCRIPTOR && (wValue >> 8) == DESC_DEVICE) {
    if (stage.size() < 2 || stage[1] != DESC_DEVICE || !better(next.device, transfer)) return;
    next.device = self;
  } else if (b[0] == 0x80 && b[1] == REQ_GET_DESCRIPTOR && (wValue >> 8) == DESC_CONFIGURATION) {
    if (stage.size() < 6 || stage[1] != DESC_CONFIGURATION) return;
    auto it = findKey(next.configs, stage[5]);
    if (it == next.configs.end()) {
      next.configs.emplace_back(stage[5], self);
    } else {
      if (!better(it->second, transfer)) return;
      it->second = self;
    }
  } else if (b[0] == 0x00 && b[1] == REQ_SET_ADDRESS) {
    if (wValue > MAX_ADDRESS || wValue == addr) return;
    // The device that answered at addr answers at the new address from now on.
    if (latest(wValue) != now) publish(after, wValue, now);
    if (now) publish(after, addr, nullptr);
    return;
  } else if (b[0] == 0x00 && b[1] == REQ_SET_CONFIGURATION) {
    if (next.configured == (wValue & 0xff) && next.alternates.empty()) return;
    next.configured = wValue & 0xff;
    next.alternates.clear();  // every interface starts at setting 0
  } else if (b[0] == 0x01 && b[1] == REQ_SET_INTERFACE) {
    const int iface = wIndex & 0xff;
    auto it = findKey(next.alternates, iface);
    if (it == next.alternates.end() && wValue == 0) return;
    if (it != next.alternates.end() && it->second == wValue) return;
    if (it == next.alternates.end()) next.alternates.emplace_back(iface, wValue);
    else it->second = wValue;
  } else {
    return;
  }
  publish(after, addr, std::make_shared<const TdevInfo>(std::move(next)));
}

const TdevInfo* TdevState::at(int handle, int addr) const {
  if (addr < 0 || addr > MAX_ADDRESS) return nullptr;
  const auto& v = Fversions[static_cast<size_t>(addr)];
  auto it = std::partition_point(v.begin(), v.end(), [handle](const Tversion& x) { return x.after < handle; });
  return it == v.begin() ? nullptr : std::prev(it)->info.get();
}

size_t TdevState::versions() const {
  size_t n = 0;
  for (const auto& v : Fversions) n += v.size();
  return n;
}
