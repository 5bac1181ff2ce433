/*
 * Exercises the two checks a request meets in the application object: whether it may skip
 * security, and whether its caller may run a service. Both halves build on a shared fixture that
 * supplies the application, a collection, the current request and a temporary folder, and both
 * write their rules to a file there before asking. The answers travel through request variables:
 * IsByPass leaves its verdict in ZOLT_ByPass, which CheckAuthorization then reads, while
 * ZOLT_Authenticated, ZOLT_UserID and the group flags describe the caller. A test that needs a
 * second, independent question calls NewRequest and sets its variables again.
 */
#include <gtest/gtest.h>

#include "Source/Server/App/XMLComponent.h"
#include "tests/Server/SecurityFixture.h"
#include "tests/support/FailureOf.h"

namespace zolt {
namespace {

using testsupport::FailureOf;

// Each entry feeds a case below: PublicPage has no IP and so is open to everyone, PARTNERFEED is
// open to one address and one host, Status is named by the element's own text. Blank has an IP
// that holds only a space, which must neither match nor turn the action into a public one. The
// empty IP among the peers must not match a request without an address.
constexpr const char* kRules =
    "<ByPass>"
    "<Actions>"
    "<Action><Name>PublicPage</Name></Action>"
    "<Action><Name>PARTNERFEED</Name><IP>192.168.1.7</IP><IP>partner.example</IP></Action>"
    "<Action>Status</Action>"
    "<Action><Name>Blank</Name><IP> </IP></Action>"
    "</Actions>"
    "<IPs><IP>10.9.9.9</IP><IP>monitor.example</IP><IP>PublicPage2</IP><IP></IP></IPs>"
    "</ByPass>";

class ByPass : public testsupport::SecurityTest {
 protected:
  void SetUp() override {
    // The base class has to run first, since the folder and the application used below come from
    // it.
    SecurityTest::SetUp();
    app().ByPassFileName = folder / "ByPass.xml";
    Rewrite(app().ByPassFileName, kRules);
  }
  bool Passes() { return app().IsByPass(collection.get(), request.get()); }
};

struct TByPassCase {
  const char* name;
  const char* address;
  const char* host;
  const char* action;
  bool byPassed;
  // The digit tells which kind of rule matched: 1 peer address, 2 peer host, 3 public action, 4
  // action from a listed address, 5 action from a listed host.
  const char* test;  // the rule's trace line; empty: none
};

class ByPassTable : public ByPass, public ::testing::WithParamInterface<TByPassCase> {};

TEST_P(ByPassTable, MatchesAddressesHostsAndActions) {
  const TByPassCase& c = GetParam();
  Set("Request.RemoteAddr", c.address);
  Set("Request.RemoteHost", c.host);
  Set("ACTION", c.action);
  // Starting from "1" makes the negative cases meaningful: the verdict must be written as "0", not
  // merely left unset. It also explains the trace, whose first line shows the value as it was on
  // entry, even for a request that is then turned down.
  Set("ZOLT_ByPass", "1");  // what a client sends is never kept
  EXPECT_EQ(Passes(), c.byPassed);
  EXPECT_EQ(Get("ZOLT_ByPass"), c.byPassed ? "1" : "0");
  const auto lines = TraceLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "dans isBypass - debut : 1");
  if (*c.test) {
    // Guards the indexing below, which needs a second line and a second-last one.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], std::string("dans isBypass - dans test ") + c.test + " : 1");
    EXPECT_EQ(lines[lines.size() - 2], "dans isBypass - avant finally : 1");
    // The accented letter is the single byte E8, as in Latin-1, not the two bytes of UTF-8; the
    // escape ends there because the following s is no hexadecimal digit.
    EXPECT_EQ(lines.back(), "dans isBypass - apr\xE8s finally : 1");
  } else {
    EXPECT_EQ(lines.size(), 1u);
  }
}

const TByPassCase kByPassCases[] = {
    {"PeerAddress", "10.9.9.9", "x.example", "ANY", true, "1"},
    {"PeerHostAnyCase", "10.0.0.5", "Monitor.Example", "ANY", true, "2"},
    {"PublicActionAnyCase", "10.0.0.5", "client.example", "publicpage", true, "3"},
    {"ActionByOwnText", "10.0.0.5", "client.example", "STATUS", true, "3"},
    {"ActionFromListedAddress", "192.168.1.7", "x.example", "PARTNERFEED", true, "4"},
    {"ActionFromListedHost", "10.0.0.5", "partner.example", "PARTNERFEED", true, "5"},
    {"ActionFromElsewhere", "10.0.0.5", "client.example", "PARTNERFEED", false, ""},
    {"SubstringOfListedAddress", "192.168.1.77", "x.example", "PARTNERFEED", false, ""},
    {"SubstringOfPeerAddress", "10.9.9.99", "x.example", "ANY", false, ""},
    {"ActionWithOnlyABlankAddress", "10.0.0.5", "client.example", "BLANK", false, ""},
    // A peer entry that spells an action name is no action rule, and an action is no peer.
    {"PeerTextIsNoAction", "10.0.0.5", "client.example", "PUBLICPAGE2", false, ""},
    {"ActionNameIsNoPeer", "PublicPage", "publicpage", "ANY", false, ""},
    {"EmptyAddressMatchesNoBlankEntry", "", "", "ANY", false, ""},
    {"NoActionNoMatch", "10.0.0.5", "client.example", "", false, ""},
};

INSTANTIATE_TEST_SUITE_P(Rules, ByPassTable, ::testing::ValuesIn(kByPassCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ZOLT_ByPass is not set beforehand here, so the first of the three rule lines ends in nothing.
// Rule 3 writes two more, with the action and the inner redirect; with the opening line and the
// two around the finally step that makes six.
TEST_F(ByPass, ThePublicActionRuleTracesTheActionAndTheInnerRedirect) {
  Set("ACTION", "PUBLICPAGE");
  Set("ZOLT_InnerRedirect", "HOME");
  EXPECT_TRUE(Passes());
  const auto lines = TraceLines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], "dans isBypass - dans test 3 : ");
  EXPECT_EQ(lines[2], "dans isBypass - dans test 3 : PUBLICPAGE");
  EXPECT_EQ(lines[3], "dans isBypass - dans test 3 : HOME");
}

TEST_F(ByPass, ARemovedRuleNoLongerAppliesAfterTheReload) {
  Set("ACTION", "STATUS");
  EXPECT_TRUE(Passes());
  Rewrite(app().ByPassFileName, "<ByPass><Actions><Action>Other</Action></Actions></ByPass>");
  NewRequest();
  Set("ACTION", "STATUS");
  EXPECT_FALSE(Passes());
  Set("ACTION", "other");
  EXPECT_TRUE(Passes());
}

// The unclosed elements make the document unreadable. The failure names the method that loads the
// file, while the last entry of the request's error log is the outer IsByPass, so the log grows
// from the inside outwards.
TEST_F(ByPass, AFileThatCannotBeLoadedFailsAndKeepsTheRules) {
  Set("ACTION", "STATUS");
  EXPECT_TRUE(Passes());
  Rewrite(app().ByPassFileName, "<ByPass><Actions>");
  NewRequest();
  Set("ACTION", "STATUS");
  const std::string failure = FailureOf([&] { Passes(); });
  EXPECT_NE(failure.find("TXMLApplication.CheckByPassFile"), std::string::npos) << failure;
  ASSERT_NE(request->GetLogErrors(), nullptr);
  EXPECT_EQ(request->GetLogErrors()->Strings(request->GetLogErrors()->Count() - 1),
            "TXMLApplication.IsByPass");
  XMLCursor::CheckFileAgeOn = false;  // the broken file is not read again
  EXPECT_TRUE(Passes());
}

// With no file name only the entries added here count. " Feed ", "FEED" and "feed" are one action,
// as names are trimmed and compared without case.
TEST_F(ByPass, AddByPassEntryAddsEachAddressOnceAndResetStartsAfresh) {
  app().ByPassFileName.clear();
  app().AddByPassEntry(" Feed ", "1.2.3.4", false);
  app().AddByPassEntry("FEED", "1.2.3.4", false);
  app().AddByPassEntry("feed", "5.6.7.8", false);
  app().AddByPassEntry("", "9.9.9.9", false);
  Set("ACTION", "FEED");
  Set("Request.RemoteAddr", "5.6.7.8");
  EXPECT_TRUE(Passes());
  app().AddByPassEntry("feed", "1.2.3.4", true);
  EXPECT_FALSE(Passes());
  // The fourth argument makes the text a peer entry instead of an action, so the request now
  // passes by its address, whatever its action.
  app().AddByPassEntry("5.6.7.8", "", true, true);
  EXPECT_TRUE(Passes());
}

TEST_F(ByPass, OnByPassScriptsAndHooksAskWithTheSignal) {
  collection->Scripts = [this](auto, auto, auto, auto, auto&) { Set("ZOLT_ByPass", "1"); };
  collection->AddScriptEvent(TXMLCollectionEvent::OnByPass, "Net",
                             TScriptEvent{"JScript", "Net", "OnByPass", ""});
  collection->AddHook("XMLCollection.OnByPass", [](auto&, auto&) {});
  app().AddEvent("XMLCollection.OnByPass").Hooks.push_back(TXMLHook{"h", "Audit", false, "", ""});
  EXPECT_TRUE(Passes());
  // The hooks run only when no script asked for the by-pass.
  EXPECT_TRUE(collection->HookRuns.empty());
  EXPECT_EQ(collection->OnByPassStats.Count, 1);
  const auto lines = TraceLines();
  EXPECT_EQ(lines[1], "dans isBypass - avant ScriptInvike : ");
  EXPECT_EQ(lines[2], "dans isBypass - apr\xE8s ScriptInvike : 1");

  // This script leaves the signal alone, so the hooks get their turn; none of them sets it either,
  // and the request is not passed.
  collection->Scripts = [](auto, auto, auto, auto, auto&) {};
  NewRequest();
  EXPECT_FALSE(Passes());
  EXPECT_EQ(collection->HookRuns.size(), 1u);
}

// --- Authorization

class Authorization : public testsupport::SecurityTest {
 protected:
  void SetUp() override {
    SecurityTest::SetUp();
    // The first group's flag is its FieldName, IsAdmin. The second has an empty FieldName, so its
    // Name, Staff, serves as the flag.
    Rewrite(app().SecurityFileName,
            "<Security><Users/><Groups>"
            "<Group><ID>g1</ID><FieldName>IsAdmin</FieldName></Group>"
            "<Group><ID>G2</ID><FieldName/><Name>Staff</Name></Group>"
            "</Groups></Security>");
    action.SetName("Orders");
  }
  // Returns the failure's text, or an empty string when the action may run.
  std::string Check() {
    return FailureOf(
        [&] { app().CheckAuthorization(collection.get(), &action, "ORDERS", request.get()); });
  }
  void Allow(std::initializer_list<const char*> ids) {
    for (const char* id : ids) action.Service().Security().Add(id);
  }
  BusinessService action;
};

struct TAuthorizationCase {
  const char* name;
  std::vector<const char*> security;
  const char* authenticated;
  const char* userID;
  const char* flag;  // the group flag set to "1"; empty: none
  const char* error;
};

class AuthorizationTable : public Authorization,
                           public ::testing::WithParamInterface<TAuthorizationCase> {};

TEST_P(AuthorizationTable, ComparesTheCallerWithTheServicesList) {
  const TAuthorizationCase& c = GetParam();
  for (const char* id : c.security) action.Service().Security().Add(id);
  Set("ZOLT_Authenticated", c.authenticated);
  Set("ZOLT_UserID", c.userID);
  if (*c.flag) Set(c.flag, "1");
  EXPECT_EQ(Check(), c.error);
  if (*c.error) {
    EXPECT_EQ(request->ErrorCode(), c.error);
  }
}

// An empty list admits even anonymous callers. Otherwise authentication comes before membership:
// AnonymousMember carries the right flag and is still asked to log in. In EmptyIdIsNoEntry the
// blank list entry equals the blank user ID, yet gives no access and does not count as an empty
// list.
const TAuthorizationCase kAuthorizationCases[] = {
    {"EmptyListAnonymous", {}, "0", "", "", ""},
    {"GroupMember", {"G1"}, "1", "U5", "IsAdmin", ""},
    {"GroupByName", {"G2"}, "1", "U5", "Staff", ""},
    {"AnonymousMember", {"G1"}, "0", "U5", "IsAdmin", "ZOLT_AUTHENTICATION_REQUIRED"},
    {"ListedUser", {"U5"}, "1", "u5", "", ""},
    {"NotListed", {"G1", "U6"}, "1", "U5", "Staff", "ZOLT_ACCESS_DENIED"},
    {"EmptyIdIsNoEntry", {""}, "1", "", "", "ZOLT_ACCESS_DENIED"},
};

INSTANTIATE_TEST_SUITE_P(Lists, AuthorizationTable, ::testing::ValuesIn(kAuthorizationCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Authorization, ByPassedRequestsAndOnAuthorizeDecisionsNeedNoList) {
  Allow({"G1"});
  Set("ZOLT_ByPass", "1");
  EXPECT_EQ(Check(), "");
  Set("ZOLT_ByPass", "0");
  EXPECT_EQ(Check(), "ZOLT_AUTHENTICATION_REQUIRED");
  EXPECT_EQ(request->GetLogErrors()->Strings(0),
            "TXMLApplication.CheckAuthorization.CheckXMLServiceSecurity");

  std::vector<std::string> arguments;
  collection->Scripts = [&](auto, auto, auto, auto, auto& params) {
    // The first argument is the collection's dispatch side.
    for (const auto& param : params)
      arguments.push_back(param.template Is<Ref<platform::automation::IDispatch>>()
                              ? "<collection>"
                              : param.AsString());
    Set("ZOLT_Handled", "1");
  };
  collection->AddScriptEvent(TXMLCollectionEvent::OnAuthorize, "Shop",
                             TScriptEvent{"JScript", "Shop", "OnAuthorize", ""});
  NewRequest();
  EXPECT_EQ(Check(), "");
  // Check passes "ORDERS", but the listener receives the component's own name, "Orders".
  EXPECT_EQ(arguments, (std::vector<std::string>{"<collection>", "Orders"}));
  // Every firing is timed, also one without listeners.
  EXPECT_EQ(collection->OnAuthorizeStats.Count, 2);
}

TEST_F(Authorization, AHandlerSeesTheComponentsName) {
  Allow({"G1"});
  std::string seen;
  collection->AddEventHandler(TXMLCollectionEvent::OnAuthorize, "Shop",
                              TAuthorizeEvent(
                                  [&](IXMLCollection*, TAuthorizeEventArgs* e) {
                                    seen = e->ComponentName;
                                    e->Authorized = true;
                                  },
                                  nullptr, "OnAuthorize")
                                  .ToMethod());
  EXPECT_EQ(Check(), "");
  EXPECT_EQ(seen, "Orders");
}

// Without the document the service's list is not consulted, so G1 keeps nobody out, and even a
// null component is accepted.
TEST_F(Authorization, WithoutASecurityDocumentEveryActionRuns) {
  app().SecurityFileName.clear();
  Allow({"G1"});
  EXPECT_EQ(Check(), "");
  EXPECT_EQ(
      FailureOf([&] { app().CheckAuthorization(collection.get(), nullptr, "X", request.get()); }),
      "");
}

}  // namespace
}  // namespace zolt
