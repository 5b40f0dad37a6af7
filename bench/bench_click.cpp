// Click benchmark: the decode text of class requests at the end of a capture
// of about a million rows (the configuration read and set at its start, then
// SOFs and interrupt polling) against the same requests in a capture of about
// 2,500 rows; then every row of both captures; then what the device-state
// pass costs beside loading the long capture from a sample file, and the
// state it keeps. Captures come from the line encoder through the engine.
// Run from anywhere: the scripts are read from the source tree.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "qxcapture.h"
#include "vkdataio.h"
#include "vkdevstate.h"
#include "vkdispldata.h"

namespace {

// This thread's CPU time: another program on a busy machine does not count.
struct Tclock {
  using time_point = double;
  static double now() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return 1e3 * double(t.tv_sec) + 1e-6 * double(t.tv_nsec);
  }
};

double msSince(double start) { return Tclock::now() - start; }

struct Tbuilder {
  TrowVec rows;
  void token(int pid, int addr, int endp) { push<Ttoken>([&](Ttoken& k) { k.pid = pid, k.addr = addr, k.endp = endp; }); }
  void data(int pid, TbyteVec bytes) { push<Tdata>([&](Tdata& d) { d.pid = pid, d.data = std::move(bytes); }); }
  void handshake(int pid) { push<Thandshake>([&](Thandshake& h) { h.pid = pid; }); }
  template <class T, class F>
  void push(F fill) {
    auto r = std::make_shared<T>();
    fill(*r);
    r->idle = 6;
    rows.push_back(r);
  }
  void control(int addr, TbyteVec req, const TbyteVec& reply) {
    const bool read = req[0] & 0x80;
    token(PID_SETUP, addr, 0), data(PID_DATA0, std::move(req)), handshake(PID_ACK);
    int toggle = PID_DATA1;
    for (size_t off = 0; read && off < reply.size(); off += 8) {
      token(PID_IN, addr, 0);
      data(toggle, TbyteVec(reply.begin() + off, reply.begin() + std::min(off + 8, reply.size())));
      handshake(PID_ACK);
      toggle = toggle == PID_DATA1 ? PID_DATA0 : PID_DATA1;
    }
    token(read ? PID_OUT : PID_IN, addr, 0), data(PID_DATA1, {}), handshake(PID_ACK);
  }
  void idle(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      push<Tsof>([i](Tsof& s) { s.pid = PID_SOF, s.frame = int(i & 0x7ff); });
      token(PID_IN, 3, 1), handshake(PID_NAK);
    }
  }
};

TbyteVec setup(int type, int request, int value, int index, int length) {
  return {uint8_t(type), uint8_t(request), uint8_t(value), uint8_t(value >> 8),
          uint8_t(index), uint8_t(index >> 8), uint8_t(length), uint8_t(length >> 8)};
}

// A composite device (HID, CDC, mass storage), configured; idle polling of
// `idle` frames; then its class requests.
TrowVec capture(size_t idle) {
  const TbyteVec config = {9, 2, 50, 0, 3, 1, 0, 0x80, 50, 9, 4, 0, 0, 1, 3, 1, 1, 0, 7, 5, 0x81, 3, 8, 0, 10,
                           9, 4, 1, 0, 1, 2, 2, 1, 0, 7, 5, 0x82, 3, 8, 0, 10, 9, 4, 2, 0, 0, 8, 6, 0x50, 0};
  Tbuilder b;
  b.rows.push_back(std::make_shared<Treset>());
  static_cast<Treset&>(*b.rows.back()).duration = 120000, static_cast<Treset&>(*b.rows.back()).idleTicks = 100;
  b.control(3, setup(0x80, 6, 0x0200, 0, 9), TbyteVec(config.begin(), config.begin() + 9));
  b.control(3, setup(0x80, 6, 0x0200, 0, 50), config);
  b.control(3, setup(0x00, 9, 1, 0, 0), {});
  b.idle(idle);
  for (int i = 0; i < 20; ++i) {
    b.control(3, setup(0xa1, 0x01, 0x0100, 0, 4), {1, 2, 3, 4});
    b.control(3, setup(0x21, 0x0a, 0, 0, 0), {});
    b.control(3, setup(0xa1, 0x21, 0, 1, 7), {0x80, 0x25, 0, 0, 0, 0, 8});
    b.control(3, setup(0xa1, 0xfe, 0, 2, 1), {0});
  }
  return b.rows;
}

struct Tloaded {
  TrowVecPtr roots = std::make_shared<TrowVec>();
  TlinVecPtr lin = std::make_shared<TlinVec>();
};

Tloaded decode(TrowVec rows) {
  Tloaded d;
  auto events = std::make_shared<TrowVec>();
  TdataIO io;
  io.rawDataToEventVec(qxtest::captureFromRows(rows), events, nullptr);
  io.eventVecToTreeRootVec(events, d.roots);
  io.treeRootVecToLinVec(d.roots, d.lin);
  return d;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Tclicks {
  double classMedian = 0, worst = 0;
  int worstRow = 0;
  size_t slow = 0;  // rows over 5 ms
  size_t rows = 0, versions = 0;
};

// Class-request rows first (transfer, SETUP transaction, SETUP packet), each
// clicked five times; then every row once.
Tclicks click(TdisplData& host, const Tloaded& d) {
  Tclicks c;
  host.adopt(d.lin, d.roots);
  c.rows = d.lin->size();
  std::vector<double> times;
  for (size_t i = 0; i < d.lin->size(); ++i) {
    const auto& row = (*d.lin)[i].row;
    auto trx = row->kind == RK_TRANSAX ? std::static_pointer_cast<Ttransax>(row) : nullptr;
    auto request = trx ? trx->findRequest() : nullptr;
    if (!request || ((request->data[0] >> 5) & 3) != 1) continue;
    for (int h : {trx->parent, trx->handle, request->handle})
      for (int k = 0; k < 5; ++k) {
        const auto start = Tclock::now();
        const std::string text = host.genRowDecode(h);
        times.push_back(msSince(start));
      }
  }
  c.classMedian = median(times);
  // This machine stalls a thread now and then for tens of milliseconds of
  // its CPU time, whatever it runs: a row over 1 ms is decoded twice more and
  // counts with its fastest time.
  for (int i = 0; i < host.rowCount(); ++i) {
    double ms = 1e9;
    for (int k = 0; k < 3 && ms > 1; ++k) {
      const auto start = Tclock::now();
      const std::string text = host.genRowDecode(i);
      ms = std::min(ms, msSince(start));
    }
    c.slow += ms > 5;
    if (ms > c.worst) c.worst = ms, c.worstRow = i;
  }
  return c;
}

}  // namespace

int main() {
  std::filesystem::current_path(QX_SOURCE_DIR);
  TdisplData host;
  const Tloaded shortCapture = decode(capture(450));
  const Tloaded longCapture = decode(capture(250000));
  const Tclicks s = click(host, shortCapture);
  TdevState state;
  state.build(*shortCapture.roots);
  const size_t shortVersions = state.versions();
  const Tclicks l = click(host, longCapture);
  state.build(*longCapture.roots);
  std::printf("short capture: %zu rows, class-request click median %.3f ms, slowest row %.3f ms\n", s.rows,
              s.classMedian, s.worst);
  std::printf("long capture: %zu rows, class-request click median %.3f ms, slowest row %.3f ms (row %d), %zu rows over 5 ms\n",
              l.rows, l.classMedian, l.worst, l.worstRow, l.slow);
  std::printf("median long/short: %.2f (at most 1.5)\n", l.classMedian / s.classMedian);
  std::printf("device state kept: %zu versions (short), %zu versions (long)\n", shortVersions, state.versions());

  // The pass beside a load of the long capture from a sample file.
  const std::string path = (std::filesystem::temp_directory_path() / "qx_bench_click.vkd").string();
  TdataIO().saveLinearToFile(longCapture.lin, path);
  double load = 1e9, pass = 1e9;
  for (int i = 0; i < 5; ++i) {
    Tloaded d;
    auto start = Tclock::now();
    TdataIO().loadLinearFile(path, d.roots, d.lin);
    load = std::min(load, msSince(start));
    start = Tclock::now();
    TdevState fresh;
    fresh.build(*d.roots);
    pass = std::min(pass, msSince(start));
  }
  std::filesystem::remove(path);
  std::printf("load %.1f ms, device-state pass %.1f ms (%.1f %% of the load, at most 5 %%)\n", load, pass,
              100 * pass / load);
  return 0;
}
