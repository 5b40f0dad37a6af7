// Board set-up under a failed or short transfer: a board is never ready before
// its FPGA's Done bit has been read as 1, and a healthy board still comes up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kelvosim.h"
#include "libvklow.h"
#include "qxwait.h"
#include "vklothrd.h"

namespace {

kelvosim::TdevConfig board(bool design, bool is1200 = false) {
  kelvosim::TdevConfig c = is1200 ? kelvosim::board1200Config() : kelvosim::boardConfig();
  c.FflashValid = design;
  return c;
}

// One set-up as the capture thread makes it.
bool setUp(TlibVkLow& lib) {
  std::string serial;
  return lib.snifferOpen() && lib.getString(serial, 3) && lib.updateFPGA(false);
}

kelvosim::TfaultRule fault(kelvosim::TxferKind aKind, unsigned aSkip, bool aShort, unsigned aCount = 1) {
  kelvosim::TfaultRule r;
  r.Fkind = aKind;
  r.Fskip = aSkip;
  r.Fcount = aCount;
  r.FshortBy = aShort ? 3 : 0;
  return r;
}

// The bulk transfers of a clean set-up of c.
std::vector<kelvosim::TxferRecord> cleanSetUp(const kelvosim::TdevConfig& c) {
  kelvosim::reset();
  kelvosim::addDevice(c);
  {
    TlibVkLow lib;
    setUp(lib);
  }
  std::vector<kelvosim::TxferRecord> out;
  for (const kelvosim::TxferRecord& r : kelvosim::transfers())
    if (r.Fkind != kelvosim::XK_CONTROL) out.push_back(r);
  kelvosim::reset();
  return out;
}

// A failed and a short transfer at each bulk transfer of a clean set-up of c,
// or only at the two of its first status read.
std::vector<kelvosim::TfaultRule> singleFaults(const kelvosim::TdevConfig& c, bool aStatusReadOnly = false) {
  std::vector<kelvosim::TfaultRule> out;
  unsigned seen[4] = {};
  bool statusIn = false;
  for (const kelvosim::TxferRecord& r : cleanSetUp(c)) {
    const bool statusOut = r.Fkind == kelvosim::XK_BULK_OUT && r.Fdata.size() > 8 && r.Fdata[8] == 0x3C;
    if (!aStatusReadOnly || ((statusOut || statusIn) && out.size() < 4))
      for (bool isShort : {false, true}) out.push_back(fault(r.Fkind, seen[r.Fkind], isShort));
    statusIn = statusOut;
    ++seen[r.Fkind];
  }
  return out;
}

std::string what(const kelvosim::TfaultRule& f) {
  return std::string(f.Fkind == kelvosim::XK_BULK_OUT ? "bulk OUT " : "bulk IN ") + std::to_string(f.Fskip) +
         (f.FshortBy ? " short" : " failed");
}

TEST(SetUpFaults, ABoardWithoutADesignIsNeverReadyWhateverTransferFails) {
  for (bool is1200 : {false, true})
    for (const kelvosim::TfaultRule& f : singleFaults(board(false, is1200))) {
      SCOPED_TRACE(what(f) + (is1200 ? ", 1200HC" : ", 640HC"));
      kelvosim::reset();
      kelvosim::addDevice(board(false, is1200));
      kelvosim::addFault(f);
      TlibVkLow lib;
      EXPECT_FALSE(setUp(lib));
      EXPECT_FALSE(setUp(lib)) << "and not on the next set-up either";
    }
  kelvosim::reset();
}

TEST(SetUpFaults, AHealthyBoardComesUpWhateverSingleTransferFails) {
  for (const kelvosim::TfaultRule& f : singleFaults(board(true))) {
    SCOPED_TRACE(what(f));
    kelvosim::reset();
    kelvosim::addDevice(board(true));
    kelvosim::addFault(f);
    TlibVkLow lib;
    EXPECT_TRUE(setUp(lib) || setUp(lib));
  }
  kelvosim::reset();
}

// A status that stays unread fails the set-up with its trace line; the next
// set-up tries again.
TEST(SetUpFaults, AStatusNeverReadFailsUntilItCanBeRead) {
  const std::vector<kelvosim::TfaultRule> at = singleFaults(board(true), true);
  ASSERT_EQ(at.size(), 4u);
  kelvosim::reset();
  kelvosim::addDevice(board(true));
  kelvosim::TfaultRule every = at[2];  // the IN of the status read, and every IN after it
  every.Fcount = 0;
  kelvosim::addFault(every);
  TlibVkLow lib;
  setenv("QX_BOARD_TRACE", "1", 1);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(setUp(lib));
  const std::string trace = ::testing::internal::GetCapturedStderr();
  unsetenv("QX_BOARD_TRACE");
  EXPECT_NE(trace.find("board: the FPGA's configuration status could not be read"), std::string::npos) << trace;
  kelvosim::clearFaults();
  EXPECT_TRUE(setUp(lib));
  kelvosim::reset();
}

// The capture thread under one fault at the status read: -2 for a board that
// runs no design, a capture for one that does.
TEST(SetUpFaults, OneStatusReadFaultInTheCaptureThread) {
  for (const kelvosim::TfaultRule& f : singleFaults(board(true), true))
    for (bool design : {false, true}) {
      SCOPED_TRACE(what(f) + (design ? ", design" : ", no design"));
      kelvosim::reset();
      kelvosim::setLogging(false);
      kelvosim::setTicksPerTransfer(12000000ull);  // the first count read finds the memory full
      kelvosim::addDevice(board(design));
      kelvosim::addFault(f);
      TloThread lo;
      ASSERT_TRUE(qxtest::waitFor([&] { return lo.getHardwareStatus() != HW_NOT_FOUND; }));
      if (!design) {
        EXPECT_EQ(lo.getHardwareStatus(), HW_INIT_FAILED);
        continue;
      }
      ASSERT_EQ(lo.getHardwareStatus(), HW_OK);
      lo.setNeeded(8192);
      lo.setRun(true);
      ASSERT_TRUE(qxtest::waitFor([&] { return lo.consumeDone(); }));
      EXPECT_EQ(lo.pRawData()->size(), 8192u + 8);
    }
  kelvosim::reset();
}

}  // namespace
