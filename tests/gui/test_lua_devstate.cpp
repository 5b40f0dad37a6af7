// Class requests named from the device state in force, on captures that the
// line encoder makes and the engine decodes and groups: random devices with
// up to three configurations whose interfaces and alternate settings differ in
// class, random orders of descriptor reads, SET_CONFIGURATION and
// SET_INTERFACE with failures, two addresses, bus resets, and idle stretches
// and polling between. A model of the device state says what each request
// must read as.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>

#include "displtest.h"

namespace {

using namespace displtest;
using decodeparse::Tdecoded;

// The classes the scripts have request tables for, and requests of them.
const std::map<int, std::string> LABEL = {{0x02, "CDC"}, {0x03, "HID"}, {0x08, "Mass Storage"}};
const struct {
  int type, code;
  std::map<int, std::string> names;  // by the class it goes to
} ASKED[] = {{0xa1, 0x01, {{3, "HID GET_REPORT"}, {2, "CDC GET_ENCAPSULATED_RESPONSE"}}},
             {0x21, 0x0a, {{3, "HID SET_IDLE"}}},
             {0x21, 0x20, {{2, "CDC SET_LINE_CODING"}}},
             {0xa1, 0xfe, {{8, "Mass Storage GET_MAX_LUN"}}},
             {0xa2, 0x01, {}}};  // to an endpoint: never named, but its class is
const int CLASSES[] = {0x02, 0x03, 0x08, 0x03, 0x02, 0x0b, 0xff};  // mostly ones with names

enum Tfault { OK, STALL, NAK_FIRST, NO_STATUS, BAD_CRC, DATA1, BAD_TOKEN, NUM_FAULTS };

struct Tsetting {
  int cls;
  uint8_t endpoint;
};
struct Tconfig {
  int value;
  std::vector<std::vector<Tsetting>> interfaces;  // by interface number, its alternate settings
  TbyteVec bytes() const {
    TbyteVec set = {9, 2, 0, 0, uint8_t(interfaces.size()), uint8_t(value), 0, 0x80, 50};
    for (size_t i = 0; i < interfaces.size(); ++i)
      for (size_t a = 0; a < interfaces[i].size(); ++a)
        set = set + TbyteVec{9, 4, uint8_t(i), uint8_t(a), 1, uint8_t(interfaces[i][a].cls), 0, 0, 0} +
              TbyteVec{7, 5, interfaces[i][a].endpoint, 3, 8, 0, 10};
    set[2] = uint8_t(set.size()), set[3] = uint8_t(set.size() >> 8);
    return set;
  }
};

// What the capture has shown of one device so far.
struct Tstate {
  std::map<int, size_t> read;  // configuration value, bytes of its descriptor read
  int configured = -1;
  std::map<int, int> alternates;
};

// Builds the packet rows of a capture and keeps the model of every address.
class Tbus : public TpacketRows {
 public:
  explicit Tbus(uint32_t seed) : rng(seed) {}

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

  void reset() {
    auto r = std::make_shared<Treset>();
    r->duration = 120000, r->idleTicks = 200;
    rows.push_back(r);
    state.clear();
  }
  void sofs(int n) {
    for (int i = 0; i < n; ++i) {
      auto s = std::make_shared<Tsof>();
      s->pid = PID_SOF, s->frame = frame++ & 0x7ff, s->idle = 300;
      rows.push_back(s);
    }
  }
  void poll(int addr, int endp, int n) {
    for (int i = 0; i < n; ++i) token(PID_IN, addr, endp), handshake(PID_NAK);
  }

  // One control transfer; true when the device took and completed it.
  bool control(int addr, const TbyteVec& req, const TbyteVec& reply, Tfault fault) {
    setupToken = token(PID_SETUP, addr, 0, fault != BAD_TOKEN);
    data(fault == DATA1 ? PID_DATA1 : PID_DATA0, req, fault != BAD_CRC);
    if (fault == BAD_CRC || fault == DATA1 || fault == BAD_TOKEN) return false;  // ignored: no answer
    handshake(PID_ACK);
    const bool read = (req[0] & 0x80) && (req[6] || req[7]);
    int toggle = PID_DATA1;
    for (size_t off = 0; read && off < reply.size(); off += 8) {
      token(PID_IN, addr, 0);
      if (fault == NAK_FIRST && off == 0) handshake(PID_NAK), token(PID_IN, addr, 0);
      data(toggle, TbyteVec(reply.begin() + off, reply.begin() + std::min(off + 8, reply.size())));
      handshake(PID_ACK);
      toggle = toggle == PID_DATA1 ? PID_DATA0 : PID_DATA1;
    }
    if (fault == NO_STATUS) return false;
    token(read ? PID_OUT : PID_IN, addr, 0);
    if (fault == STALL) return handshake(PID_STALL), false;
    data(PID_DATA1, {});
    handshake(PID_ACK);
    return true;
  }

  // Standard requests, and what a completed one does to the model.
  void getDevice(int addr, Tfault f) {
    control(addr, setup(0x80, 6, 0x0100, 0, 18), {18, 1, 0, 2, 0, 0, 0, 8, 0x34, 0x12, 0x78, 0x56, 0, 1, 1, 2, 3, 3},
            f);
  }
  void getConfig(int addr, const Tconfig& c, bool whole, Tfault f) {
    TbyteVec bytes = c.bytes();
    if (!whole) bytes.resize(9);
    if (control(addr, setup(0x80, 6, 0x0200, 0, bytes.size()), bytes, f)) {
      size_t& kept = state[addr].read[c.value];
      kept = std::max(kept, bytes.size());
    }
  }
  void setAddress(int addr, Tfault f) {
    if (!control(0, setup(0x00, 5, addr, 0, 0), {}, f)) return;
    state[addr] = state[0];
    state.erase(0);
  }
  void setConfig(int addr, int value, Tfault f) {
    if (!control(addr, setup(0x00, 9, value, 0, 0), {}, f)) return;
    state[addr].configured = value;
    state[addr].alternates.clear();
  }
  void setInterface(int addr, int iface, int alt, Tfault f) {
    if (control(addr, setup(0x01, 11, alt, iface, 0), {}, f)) state[addr].alternates[iface] = alt;
  }

  // The class the model says a request to an interface or endpoint goes to;
  // seen false where the capture shows no configuration to take it from.
  void classInForce(int addr, const std::vector<Tconfig>& configs, int recipient, int index, int& cls, bool& seen) {
    const Tstate& s = state[addr];
    const Tconfig* c = nullptr;
    int value = s.configured;
    if (value < 0 && s.read.size() == 1) value = s.read.begin()->first;
    for (const Tconfig& k : configs)
      if (k.value == value && s.read.count(value)) c = &k;
    cls = -1;
    seen = c || s.configured == 0;
    if (!c || s.read.at(value) <= 9) return;
    for (size_t i = 0; i < c->interfaces.size(); ++i) {
      const auto alt = s.alternates.count(int(i)) ? size_t(s.alternates.at(int(i))) : 0;
      if (alt >= c->interfaces[i].size()) continue;
      const Tsetting& setting = c->interfaces[i][alt];
      if (recipient == 1 ? int(i) == index : setting.endpoint == index) cls = setting.cls;
    }
  }

  std::mt19937 rng;
  std::map<int, Tstate> state;
  Ttoken* setupToken = nullptr;
  int frame = 0;
};

struct Tasked {
  Ttoken* token;  // the SETUP token sent; its tick finds its rows
  std::string name;
  int cls;
  bool seen, ignored;
};

// Random devices, each with its configurations.
std::vector<Tconfig> randomDevice(Tbus& bus) {
  std::vector<Tconfig> configs(1 + bus.pick(3));
  for (size_t k = 0; k < configs.size(); ++k) {
    configs[k].value = int(k) + 1 + bus.pick(2) * 10;
    configs[k].interfaces.resize(1 + bus.pick(3));
    int ep = 1;
    for (auto& alts : configs[k].interfaces) {
      alts.resize(1 + bus.pick(3));
      for (Tsetting& s : alts) s = {CLASSES[bus.pick(7)], uint8_t((bus.pick(2) ? 0x80 : 0) | ep)};
      ++ep;
    }
  }
  return configs;
}

Tfault randomFault(Tbus& bus) { return bus.pick(3) ? OK : Tfault(bus.pick(NUM_FAULTS)); }

// Decodes the capture through the engine into the host's data set and checks
// every class request asked against the model.
void checkCapture(Tbus& bus, const std::vector<Tasked>& asked) {
  TdisplHost host(INIT_LUA);
  const TlinVecPtr lin = host.showCapture(bus.rows);
  std::map<uint64_t, int> setupAt;  // SETUP token rows by tick
  for (size_t i = 0; i < lin->size(); ++i)
    if ((*lin)[i].row->kind == RK_TOKEN) setupAt[(*lin)[i].row->tick] = int(i);
  for (const Tasked& a : asked) {
    ASSERT_TRUE(setupAt.count(a.token->tick));
    const TrowPtr token = host.data.getDisplRowPtr(setupAt[a.token->tick]);
    const TrowPtr trx = host.data.getDisplRowPtr(token->parent);
    const TrowPtr transfer = host.data.getDisplRowPtr(trx->parent);
    const TrowPtr packet = std::static_pointer_cast<Ttransax>(trx)->findDataPkt();
    ASSERT_TRUE(packet);
    const Tdecoded d[] = {host.read(transfer), host.read(trx), host.read(packet)};
    const std::string summary = d[0].items.at(0).text;
    SCOPED_TRACE(summary);
    if (a.ignored) {
      for (const Tdecoded& row : d) EXPECT_TRUE(has(row.paragraphs(), "A device ignores a damaged SETUP"));
      EXPECT_EQ(d[0].table("SETUP request"), nullptr);
      continue;
    }
    for (const Tdecoded& row : d) {
      ASSERT_NE(row.table("SETUP request"), nullptr);
      EXPECT_EQ(row.table("SETUP request")->rows, d[0].table("SETUP request")->rows) << "rows name it alike";
    }
    const std::string type = d[0].row("SETUP request", "D6..5").at(1);
    EXPECT_EQ(has(summary, "(class not seen") || has(type, "class not seen") || has(type, "(guess)"), !a.seen);
    if (!a.seen) continue;
    EXPECT_EQ(summary.rfind(a.name + " to device", 0), 0u) << "expected " << a.name;
    if (LABEL.count(a.cls)) {
      EXPECT_EQ(type, "type Class, " + LABEL.at(a.cls));
    }
  }
}

// One class request to a random interface or endpoint of a device, with what
// the model says it must read as.
void askClass(Tbus& bus, int addr, const std::vector<Tconfig>& configs, std::vector<Tasked>& asked) {
  const auto& q = ASKED[bus.pick(5)];
  const int recipient = q.type & 0x1f;
  int index = bus.pick(4);
  if (recipient == 2) index = (bus.pick(2) ? 0x80 : 0) | (1 + bus.pick(3));
  const bool read = q.type & 0x80;
  const Tfault fault = bus.pick(6) ? OK : Tfault(BAD_CRC + bus.pick(3));
  Tasked a{nullptr, "", -1, false, fault >= BAD_CRC};
  bus.classInForce(addr, configs, recipient, index, a.cls, a.seen);
  bus.control(addr, setup(q.type, q.code, 0x0100, index, read ? 4 : 0), {1, 2, 3, 4}, fault);
  a.token = bus.setupToken;
  char code[32];
  std::snprintf(code, sizeof code, "class request 0x%02x", q.code);
  a.name = q.names.count(a.cls) ? q.names.at(a.cls) : code;
  asked.push_back(a);
}

// The next step of a device's life, at random: enumeration steps in any
// order, settings, re-reads, class requests, idle and polling.
void randomStep(Tbus& bus, int addr, const std::vector<Tconfig>& configs, std::vector<Tasked>& asked) {
  const Tconfig& c = configs[size_t(bus.pick(int(configs.size())))];
  switch (bus.pick(8)) {
    case 0: bus.getConfig(addr, c, bus.pick(4) != 0, randomFault(bus)); break;
    case 1: bus.setConfig(addr, bus.pick(8) ? c.value : 0, randomFault(bus)); break;
    case 2: bus.setInterface(addr, bus.pick(3), bus.pick(3), randomFault(bus)); break;
    case 3: bus.getDevice(addr, randomFault(bus)); break;
    case 4: bus.sofs(1 + bus.pick(300)); break;
    case 5: bus.poll(addr, 1 + bus.pick(3), 1 + bus.pick(200)); break;
    default: askClass(bus, addr, configs, asked);
  }
}

TEST(DeviceState, ClassRequestsAreNamedByTheClassInForce) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    Tbus bus(seed);
    std::vector<Tasked> asked;
    for (int segment = 0; segment < 2; ++segment) {
      bus.reset();
      // Two devices, each enumerated at address 0 and then given its own.
      std::vector<std::pair<int, std::vector<Tconfig>>> devices;
      for (int n = 0; n < 1 + bus.pick(2); ++n) {
        const int addr = 1 + n * 60 + bus.pick(50);
        devices.emplace_back(addr, randomDevice(bus));
        if (bus.pick(4)) bus.getDevice(0, OK);
        if (bus.pick(5)) askClass(bus, 0, devices.back().second, asked);
        bus.setAddress(addr, bus.pick(6) ? OK : randomFault(bus));
        if (bus.pick(3))
          for (const Tconfig& c : devices.back().second) bus.getConfig(addr, c, true, OK);
      }
      for (int step = 0; step < 40; ++step) {
        const auto& [addr, configs] = devices[size_t(bus.pick(int(devices.size())))];
        randomStep(bus, addr, configs, asked);
      }
    }
    checkCapture(bus, asked);
    if (HasFailure()) break;
  }
}

// However long the bus idles or polls after the configuration was set, the
// request is named from it.
TEST(DeviceState, ALongCaptureAfterTheConfigurationNamesAlike) {
  Tbus bus(7);
  const Tconfig c{1, {{{0x03, 0x81}}, {{0x0b, 0x82}, {0x02, 0x83}}}};
  bus.reset();
  bus.getConfig(5, c, true, OK);
  bus.setConfig(5, 1, OK);
  std::vector<Tasked> asked;
  for (int stretch : {0, 60000, 60000}) {
    bus.sofs(stretch);
    bus.poll(5, 1, stretch / 4);
    askClass(bus, 5, {c}, asked);
    bus.setInterface(5, 1, 1, OK);
    askClass(bus, 5, {c}, asked);
    bus.setInterface(5, 1, 0, OK);
  }
  for (const Tasked& a : asked) EXPECT_TRUE(a.seen);
  checkCapture(bus, asked);
}

}  // namespace
