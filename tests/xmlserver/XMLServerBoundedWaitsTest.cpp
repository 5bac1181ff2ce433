// Nothing a request waits for holds its collection without a bound: a change of the security
// file that another process keeps locked, and a counter service that never answers, fail the
// request after their time-outs, with the reason, while the other pages are served.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/host/HttpClient.h"
#include "tests/support/SilentListener.h"
#include "tests/xmlserver/ExampleServer.h"
#include "tests/xmlserver/StaffSession.h"

namespace zolt::xmlservertest {
namespace {

using hosttest::Fetch;
using hosttest::TReply;
using Clock = std::chrono::steady_clock;

// Far above the one-second time-outs below, far below a wait without a bound.
constexpr auto kBound = std::chrono::seconds(20);

// The lock another process holds on the security file's lock file, as flock sees it.
class HeldLock {
 public:
  explicit HeldLock(const std::filesystem::path& file)
      : fd_(::open(file.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)) {
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
  }
  ~HeldLock() { Release(); }
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

void StaffWithAShortLockTimeout(ExampleServer& server) {
  AddTheStaff(server);
  ReplaceInFile(server.Config(), "<Port>0</Port>",
                "<Port>0</Port><SecurityLockTimeout>1</SecurityLockTimeout>");
}

TEST(XMLServerBoundedWaits, ALoginWhileAnotherProcessHoldsTheSecurityFileFailsAndTheSiteServes) {
  ExampleServer server(StaffWithAShortLockTimeout);
  HeldLock other(server.Root() / "Security.xml.lock");
  TStaffSession staff(server.Root() / "staff.cookies");
  std::thread login([&] {
    const auto start = Clock::now();
    const TReply refused = staff.Login(server.Url(), kStaffEmail, kStaffPassword);
    EXPECT_LT(Clock::now() - start, kBound);
    // The login form again, with the reason.
    EXPECT_NE(refused.body.find("Cannot lock file Security.xml.lock: another process held it "
                                "for 1000 ms"),
              std::string::npos)
        << refused.body;
  });
  EXPECT_EQ(Fetch(server.Url()).status, 200);  // served while the login waits
  login.join();
  EXPECT_EQ(staff.Get(server.Url()).body.find(kStaffEmail), std::string::npos);  // not logged in
  other.Release();
  staff.Login(server.Url(), kStaffEmail, kStaffPassword);
  EXPECT_NE(staff.Get(server.Url()).body.find(kStaffEmail), std::string::npos);
}

TEST(XMLServerBoundedWaits, AnIdFromACounterServiceThatNeverAnswersFailsAndTheSiteServes) {
  const testsupport::SilentListener counter;
  ExampleServer server([&](ExampleServer& s) {
    ReplaceInFile(s.Config(), "<Port>0</Port>",
                  "<Port>0</Port><GeneratorURL>" + counter.Url("/next/%s/%s") +
                      "</GeneratorURL><GeneratorTimeout>1</GeneratorTimeout>");
    AddService(s.Root(), "NewId",
               "<GenID Name=\"Ids\"><Fields><Field><Name>Id</Name><Generator>ORDERS</Generator>"
               "</Field></Fields></GenID>");
  });
  std::thread draw([&] {
    const auto start = Clock::now();
    const TReply failed = Fetch(server.Url() + "NewId");
    EXPECT_LT(Clock::now() - start, kBound);
    EXPECT_EQ(failed.status, 500) << failed.body;
    EXPECT_NE(failed.body.find("IncValue - The counter service"), std::string::npos)
        << failed.body;
  });
  EXPECT_EQ(Fetch(server.Url()).status, 200);
  draw.join();
}

}  // namespace
}  // namespace zolt::xmlservertest
