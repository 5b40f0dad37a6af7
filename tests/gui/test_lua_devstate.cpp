// Class requests named from the device state in force, on captures that the
// line encoder makes and the engine decodes: random devices of up to three
// configurations whose interfaces and alternate settings differ in class,
// random orders of reads, SET_CONFIGURATION and SET_INTERFACE with failures,
// two addresses, bus resets, idle and polling between. A model of the state
// says what each request must read as.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>

#include "displtest.h"

namespace {

using namespace displtest;
using decodeparse::Tdecoded;

// Classes the scripts have request tables for, and requests with their names
// by the class they go to; the last goes to an endpoint and is never named.
const std::map<int, std::string> LABEL = {{0x02, "CDC"}, {0x03, "HID"}, {0x08, "Mass Storage"}};
const struct {
  int type, code;
  std::map<int, std::string> names;
} ASKED[] = {{0xa1, 0x01, {{3, "HID GET_REPORT"}, {2, "CDC GET_ENCAPSULATED_RESPONSE"}}},
             {0x21, 0x0a, {{3, "HID SET_IDLE"}}},
             {0x21, 0x20, {{2, "CDC SET_LINE_CODING"}}},
             {0xa1, 0xfe, {{8, "Mass Storage GET_MAX_LUN"}}},
             {0xa2, 0x01, {}}};
const int CLASSES[] = {0x02, 0x03, 0x08, 0x03, 0x02, 0x0b, 0xff};  // mostly ones with names

enum Tfault { OK, STALL, NAK_FIRST, NO_STATUS, BAD_CRC, DATA1, BAD_TOKEN, NUM_FAULTS };

struct Tsetting {
  int cls;
  uint8_t endpoint;
};
struct Tconfig {
  int value;
  std::vector<std::vector<Tsetting>> interfaces;  // each interface's alternate settings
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

// What the capture has shown of one device.
struct Tstate {
  std::map<int, size_t> read;  // configuration value, most bytes of its descriptor read
  int configured = -1;
  std::map<int, int> alternates;
};

struct Tasked {
  Ttoken* token;  // the SETUP sent; its tick finds its rows
  std::string name;
  int cls;
  bool seen, ignored;
};

// The packets of a capture, and the model of every address.
class Tbus : public TpacketRows {
 public:
  explicit Tbus(uint32_t seed) : rng(seed) {}
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  Tfault fault() { return pick(3) ? OK : Tfault(pick(NUM_FAULTS)); }

  void reset() {
    auto r = std::make_shared<Treset>();
    r->duration = 120000, r->idleTicks = 200;
    rows.push_back(r);
    state.clear();
  }
  // n frames of an SOF and an interrupt poll answered NAK
  void idle(int addr, int n) {
    for (int i = 0; i < n; ++i) {
      auto s = std::make_shared<Tsof>();
      s->pid = PID_SOF, s->frame = i & 0x7ff, s->idle = 300;
      rows.push_back(s);
      token(PID_IN, addr, 1), handshake(PID_NAK);
    }
  }

  // One control transfer; true when the device took and completed it.
  bool control(int addr, const TbyteVec& req, const TbyteVec& reply, Tfault f) {
    sent = token(PID_SETUP, addr, 0, f != BAD_TOKEN);
    data(f == DATA1 ? PID_DATA1 : PID_DATA0, req, f != BAD_CRC);
    if (f >= BAD_CRC) return false;  // ignored: no answer
    handshake(PID_ACK);
    const bool read = (req[0] & 0x80) && (req[6] || req[7]);
    int toggle = PID_DATA1;
    for (size_t off = 0; read && off < reply.size(); off += 8) {
      token(PID_IN, addr, 0);
      if (f == NAK_FIRST && off == 0) handshake(PID_NAK), token(PID_IN, addr, 0);
      data(toggle, TbyteVec(reply.begin() + off, reply.begin() + std::min(off + 8, reply.size())));
      handshake(PID_ACK);
      toggle = toggle == PID_DATA1 ? PID_DATA0 : PID_DATA1;
    }
    if (f == NO_STATUS) return false;
    token(read ? PID_OUT : PID_IN, addr, 0);
    if (f == STALL) return handshake(PID_STALL), false;
    data(PID_DATA1, {});
    handshake(PID_ACK);
    return true;
  }

  // Standard requests, and what a completed one does to the model.
  void getConfig(int addr, const Tconfig& c, bool whole, Tfault f) {
    TbyteVec bytes = c.bytes();
    if (!whole) bytes.resize(9);
    if (!control(addr, setup(0x80, 6, 0x0200, 0, bytes.size()), bytes, f)) return;
    size_t& kept = state[addr].read[c.value];
    kept = std::max(kept, bytes.size());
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

  // A class request to a random interface or endpoint, with what the model
  // says: the class it goes to, and seen false where no configuration shows it.
  void askClass(int addr, const std::vector<Tconfig>& configs) {
    const auto& q = ASKED[pick(5)];
    const int recipient = q.type & 0x1f;
    const int index = recipient == 2 ? (pick(2) ? 0x80 : 0) | (1 + pick(3)) : pick(4);
    const Tfault f = pick(6) ? OK : Tfault(BAD_CRC + pick(3));
    const Tstate& s = state[addr];
    const int value = s.configured < 0 && s.read.size() == 1 ? s.read.begin()->first : s.configured;
    const Tconfig* c = nullptr;
    for (const Tconfig& k : configs)
      if (k.value == value && s.read.count(value)) c = &k;
    Tasked a{nullptr, "", -1, c || s.configured == 0, f >= BAD_CRC};
    for (size_t i = 0; c && s.read.at(value) > 9 && i < c->interfaces.size(); ++i) {
      const size_t alt = s.alternates.count(int(i)) ? size_t(s.alternates.at(int(i))) : 0;
      if (alt >= c->interfaces[i].size()) continue;
      const Tsetting& setting = c->interfaces[i][alt];
      if (recipient == 1 ? int(i) == index : setting.endpoint == index) a.cls = setting.cls;
    }
    control(addr, setup(q.type, q.code, 0x0100, index, (q.type & 0x80) ? 4 : 0), {1, 2, 3, 4}, f);
    a.token = sent;
    char code[32];
    std::snprintf(code, sizeof code, "class request 0x%02x", q.code);
    a.name = q.names.count(a.cls) ? q.names.at(a.cls) : code;
    asked.push_back(a);
  }

  std::mt19937 rng;
  std::map<int, Tstate> state;
  std::vector<Tasked> asked;
  Ttoken* sent = nullptr;
};

std::vector<Tconfig> randomDevice(Tbus& bus) {
  std::vector<Tconfig> configs(1 + bus.pick(3));
  for (size_t k = 0; k < configs.size(); ++k) {
    configs[k] = {int(k) + 1 + bus.pick(2) * 10, std::vector<std::vector<Tsetting>>(1 + bus.pick(3))};
    for (size_t i = 0; i < configs[k].interfaces.size(); ++i) {
      configs[k].interfaces[i].resize(1 + bus.pick(3));
      for (Tsetting& s : configs[k].interfaces[i]) s = {CLASSES[bus.pick(7)], uint8_t((bus.pick(2) ? 0x80 : 0) | (i + 1))};
    }
  }
  return configs;
}

// Decodes the capture through the engine and checks every class request:
// its transfer, SETUP transaction and SETUP packet name it alike, by the
// class in force, a guess only where the model has none.
void checkCapture(Tbus& bus) {
  TdisplHost host(INIT_LUA);
  const TlinVecPtr lin = host.showCapture(bus.rows);
  for (const Tasked& a : bus.asked) {
    const TrowPtr token = rowSent(*lin, *a.token);
    ASSERT_TRUE(token);
    const TrowPtr trx = host.data.getDisplRowPtr(token->parent);
    const TrowPtr packet = std::static_pointer_cast<Ttransax>(trx)->findDataPkt();
    ASSERT_TRUE(packet);
    const Tdecoded d[] = {host.read(host.data.getDisplRowPtr(trx->parent)), host.read(trx), host.read(packet)};
    const std::string summary = d[0].items.at(0).text;
    SCOPED_TRACE(summary);
    for (const Tdecoded& row : d) {
      EXPECT_EQ(has(row.paragraphs(), "A device ignores a damaged SETUP"), a.ignored);
      EXPECT_EQ(a.ignored, row.table("SETUP request") == nullptr);
      if (!a.ignored && row.table("SETUP request")) {
        EXPECT_EQ(row.table("SETUP request")->rows, d[0].table("SETUP request")->rows) << "rows name it alike";
      }
    }
    if (a.ignored) continue;
    const std::string type = d[0].row("SETUP request", "D6..5").at(1);
    EXPECT_EQ(has(summary, "(class not seen") || has(type, "class not seen") || has(type, "(guess)"), !a.seen);
    if (!a.seen) continue;
    EXPECT_EQ(summary.rfind(a.name + " to device", 0), 0u) << "expected " << a.name;
    if (LABEL.count(a.cls)) {
      EXPECT_EQ(type, "type Class, " + LABEL.at(a.cls));
    }
  }
}

TEST(DeviceState, ClassRequestsAreNamedByTheClassInForce) {
  for (uint32_t seed = 1; seed <= 40 && !HasFailure(); ++seed) {
    SCOPED_TRACE(seed);
    Tbus bus(seed);
    for (int segment = 0; segment < 2; ++segment) {
      bus.reset();
      // One or two devices, each asked at address 0 and then given its own.
      std::vector<std::pair<int, std::vector<Tconfig>>> devices;
      for (int n = 0; n < 1 + bus.pick(2); ++n) {
        const int addr = 1 + n * 60 + bus.pick(50);
        devices.emplace_back(addr, randomDevice(bus));
        if (bus.pick(5)) bus.askClass(0, devices.back().second);
        bus.setAddress(addr, bus.pick(6) ? OK : bus.fault());
        for (const Tconfig& c : devices.back().second)
          if (bus.pick(3)) bus.getConfig(addr, c, true, OK);
      }
      for (int step = 0; step < 40; ++step) {
        const auto& [addr, configs] = devices[size_t(bus.pick(int(devices.size())))];
        const Tconfig& c = configs[size_t(bus.pick(int(configs.size())))];
        switch (bus.pick(7)) {
          case 0: bus.getConfig(addr, c, bus.pick(4) != 0, bus.fault()); break;
          case 1: bus.setConfig(addr, bus.pick(8) ? c.value : 0, bus.fault()); break;
          case 2: bus.setInterface(addr, bus.pick(3), bus.pick(3), bus.fault()); break;
          case 3: bus.idle(addr, 1 + bus.pick(200)); break;
          default: bus.askClass(addr, configs);
        }
      }
    }
    checkCapture(bus);
  }
}

// However long the bus idles or polls after the configuration was set, a
// request is named from it, with the alternate setting in force.
TEST(DeviceState, ALongCaptureAfterTheConfigurationNamesAlike) {
  Tbus bus(7);
  const Tconfig c{1, {{{0x03, 0x81}}, {{0x0b, 0x82}, {0x02, 0x83}}}};
  bus.reset();
  bus.getConfig(5, c, true, OK);
  bus.setConfig(5, 1, OK);
  for (int stretch : {0, 60000, 60000}) {
    bus.idle(5, stretch);
    bus.askClass(5, {c});
    bus.setInterface(5, 1, 1, OK);
    bus.askClass(5, {c});
    bus.setInterface(5, 1, 0, OK);
  }
  for (const Tasked& a : bus.asked) EXPECT_TRUE(a.seen);
  checkCapture(bus);
}

}  // namespace
