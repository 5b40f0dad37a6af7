// Board set-up under a failed or short transfer: never ready before the FPGA's
// Done bit has been read as 1, yet a healthy board still comes up.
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

// A failed and a short transfer at each bulk transfer of a clean set-up, or
// only at the OUT and the IN of its first status read.
std::vector<kelvosim::TfaultRule> singleFaults(bool aStatusReadOnly) {
  kelvosim::reset();
  kelvosim::addDevice(board(true));
  {
    TlibVkLow lib;
    setUp(lib);
  }
  std::vector<kelvosim::TfaultRule> out;
  unsigned seen[4] = {};
  bool statusIn = false;
  for (const kelvosim::TxferRecord& r : kelvosim::transfers()) {
    if (r.Fkind == kelvosim::XK_CONTROL) continue;
    const bool statusOut = r.Fkind == kelvosim::XK_BULK_OUT && r.Fdata.size() > 8 && r.Fdata[8] == 0x3C;
    if (!aStatusReadOnly || ((statusOut || statusIn) && out.size() < 4))
      for (unsigned shortBy : {0, 3}) out.push_back({-1, r.Fkind, -1, -1, seen[r.Fkind], 1, -1, shortBy});
    statusIn = statusOut;
    ++seen[r.Fkind];
  }
  kelvosim::reset();
  return out;
}

TEST(SetUpFaults, AnySingleFaultNeverReadiesABoardWithoutDesignNorStopsAHealthyOne) {
  for (const kelvosim::TfaultRule& f : singleFaults(false))
    for (int design : {0, 1, 2}) {  // none (640HC, 1200HC), running
      SCOPED_TRACE(std::to_string(f.Fkind) + " " + std::to_string(f.Fskip) + " short " + std::to_string(f.FshortBy) +
                   " design " + std::to_string(design));
      kelvosim::reset();
      kelvosim::addDevice(board(design == 2, design == 1));
      kelvosim::addFault(f);
      TlibVkLow lib;
      if (design == 2) {
        EXPECT_TRUE(setUp(lib) || setUp(lib)) << "up by the next set-up";
      } else {
        EXPECT_FALSE(setUp(lib));
        EXPECT_FALSE(setUp(lib));
      }
    }
  kelvosim::reset();
}

// A status never read fails the set-up with its trace line; the next set-up tries again.
TEST(SetUpFaults, AStatusNeverReadFailsUntilItCanBeRead) {
  kelvosim::TfaultRule every = singleFaults(true).at(2);  // the status read's IN, and all INs after it
  every.Fcount = 0;
  kelvosim::addDevice(board(true));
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

// The capture thread, one fault at the status read: -2 without a design, else a capture.
TEST(SetUpFaults, OneStatusReadFaultInTheCaptureThread) {
  for (const kelvosim::TfaultRule& f : singleFaults(true))
    for (bool design : {false, true}) {
      SCOPED_TRACE(std::to_string(f.Fkind) + " short " + std::to_string(f.FshortBy) + " design " +
                   std::to_string(design));
      kelvosim::reset();
      kelvosim::setLogging(false);
      kelvosim::setTicksPerTransfer(12000000ull);  // the first count read finds the memory full
      kelvosim::addDevice(board(design));
      kelvosim::addFault(f);
      TloThread lo;
      ASSERT_TRUE(qxtest::waitFor([&] { return lo.getHardwareStatus() != HW_NOT_FOUND; }));
      ASSERT_EQ(lo.getHardwareStatus(), design ? HW_OK : HW_INIT_FAILED);
      if (!design) continue;
      lo.setNeeded(8192);
      lo.setRun(true);
      ASSERT_TRUE(qxtest::waitFor([&] { return lo.consumeDone(); }));
      EXPECT_EQ(lo.pRawData()->size(), 8192u + 8);
    }
  kelvosim::reset();
}

}  // namespace
