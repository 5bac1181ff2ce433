// The supervisor guard, over every row of the module's own action table: refused without
// credentials (and nothing of the action runs), let through with the form values and with the
// cookies an earlier pass set; the exempt actions answer anonymously.

#include <algorithm>
#include <string>
#include <vector>

#include "Source/Core/XMLGlobals.h"
#include "tests/Modules/XMLAdm/AdmFixture.h"

namespace zolt::testsupport {
namespace {

constexpr const char* kRefused = "ZOLT_ADM_AUTHENTIFICATION_REQUIRED";

class AdmGuardTest : public AdmTest {
 protected:
  void SetUp() override {
    AdmTest::SetUp();
    MakePool("User", 2);
  }
  // The proof cookie the response sets; empty when none.
  std::string ProofCookie() const {
    for (const platform::host::TCookie& cookie : response->Cookies())
      if (cookie.Name == "ZOLT_SupervisorPassword") return cookie.Value;
    return "";
  }
  // What an action may leave behind: output children, content, pools, switches, errors.
  std::string State() {
    std::string state = request->GetContent() + "|";
    for (const auto& pool : app().Pools)
      state += pool->Name + ":" + std::to_string(pool->Count()) + ",";
    state += CallStackOn ? "S" : "s";
    state += XMLCursor::CheckFileAgeOn ? "F" : "f";
    return state;
  }
};

std::vector<std::string> Names(bool supervisor) {
  std::vector<std::string> names;
  for (const XMLAdm::TAction& row : XMLAdm::Actions())
    if (row.Supervisor == supervisor) names.push_back(row.Name);
  return names;
}

TEST_F(AdmGuardTest, EveryFlaggedActionIsRefusedWithoutCredentialsAndChangesNothing) {
  ASSERT_FALSE(Names(true).empty());
  for (const std::string& action : Names(true)) {
    const std::string before = State();
    EXPECT_EQ(Render(action), kRefused) << action;
    EXPECT_EQ(request->ErrorCode(), kRefused) << action;
    EXPECT_EQ(State(), before) << action;
    EXPECT_EQ(Run(action), kRefused) << action;
    EXPECT_EQ(Output()->XML(), NewOutput()->XML()) << action;
  }
}

TEST_F(AdmGuardTest, AWrongPasswordIsRefused) {
  Set("ZOLT_SupervisorEmail", kSupervisorEmail);
  Set("ZOLT_SupervisorPassword", "guess");
  EXPECT_EQ(Run("ZOLT_Dashboard"), kRefused);
}

TEST_F(AdmGuardTest, EveryFlaggedActionPassesTheGuardWithTheFormValues) {
  SignIn();
  for (const std::string& action : Names(true)) {
    EXPECT_NE(Run(action), kRefused) << action;
    // The guard's pass left the proof cookies on the response.
    EXPECT_FALSE(ProofCookie().empty()) << action;
  }
}

TEST_F(AdmGuardTest, TheCookiesOfAnEarlierPassLetEveryFlaggedActionThrough) {
  SignIn();
  ASSERT_EQ(Run("ZOLT_Dashboard"), "");
  // The proof, not the password, is what the browser keeps.
  const std::string cookie = ProofCookie();
  ASSERT_FALSE(cookie.empty());
  EXPECT_NE(cookie, kSupervisorPassword);

  // Later requests carry the two cookies as their values (the host puts cookies in the
  // context).
  const auto later = [&](const std::string& action) {
    auto next = platform::automation::MakeRef<TXMLRequest>(nullptr, response);
    next->SetInitParams(app().InitParams.get());
    next->Context()->SetValue("ZOLT_SupervisorEmail", kSupervisorEmail);
    next->Context()->SetValue("ZOLT_SupervisorPassword", cookie);
    next->Context()->SetValue("MODULE_INDEX", "0");
    next->Context()->SetValue("ZOLT_SkipContainer", "1");
    collection->SetXMLRequest(next.get());
    FailureOf([&] { Component(action).Execute2(nullptr, NewOutput()); });
    collection->SetXMLRequest(request.get());
    return next->ErrorCode();
  };
  for (const std::string& action : Names(true)) EXPECT_NE(later(action), kRefused) << action;
  // The action really ran for the cookie holder.
  const int count = app().Pools[0]->Count();
  ASSERT_EQ(later("ZOLT_KillModule"), "");
  EXPECT_EQ(app().Pools[0]->Count(), count - 1);
}

TEST_F(AdmGuardTest, TheExemptActionsAnswerAnonymously) {
  const std::vector<std::string> exempt = Names(false);
  for (const char* name : {"ZOLT_Ping", "ZOLT_FormatSettings"})
    EXPECT_NE(std::find(exempt.begin(), exempt.end(), name), exempt.end()) << name;
  for (const std::string& action : exempt) EXPECT_NE(Run(action), kRefused) << action;
  EXPECT_EQ(Run("ZOLT_Ping"), "");
  EXPECT_EQ(request->GetContent(), "ZOLT_PONG");
}

}  // namespace
}  // namespace zolt::testsupport
