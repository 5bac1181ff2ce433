/*
 * Checks how a TXMLApplication decides who a caller is and how it keeps its security file. The
 * first tests take password hashes alone. The others write a small security file, set fields on a
 * request, run CheckAuthentication and read the outcome from the request's values, its error log,
 * the trace or the cookies. Later tests change the document through UpdateSecurityDocument and
 * compare what a reader holds, what the application uses now and what is on disk. The fixtures
 * build on each other: Authentication writes the file, and AuthenticateScript adds a script host.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "Source/Core/XMLUtilsText.h"
#include "Source/Server/App/XMLScript.h"
#include "Source/Server/Security/PasswordHash.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/Files.h"
#include "tests/Server/SecurityFixture.h"
#include "tests/support/FailureOf.h"

namespace zolt {
namespace {

// Whether a save may leave the entry in the security file's folder: an XML file, the lock file
// beside the security file or the trace; never a temporary file.
bool LeftBySave(const std::filesystem::path& entry) {
  // For a name such as a.xml.lock extension() gives just .lock, so the lock file is recognised by
  // the end of its whole name.
  return entry.filename() == "Trace.log" || entry.extension() == ".xml" ||
         entry.filename().string().ends_with(".xml.lock");
}

using platform::automation::MakeRef;
using platform::automation::Ref;
using platform::automation::TVariant;
using testsupport::FailureOf;
using testsupport::ReadFile;

// --- Password hashes

TEST(PasswordHash, ANewHashIsSaltedArgon2idAndVerifiesOnlyItsPassword) {
  // The same password is hashed twice. Each hash gets its own salt, so the two strings differ and
  // a password can be checked only through Verify, not by comparing hashes.
  const std::string a = TPasswordHash::Hash("s3cret");
  const std::string b = TPasswordHash::Hash("s3cret");
  // Searching backwards from position 0 can match only at the start, so this is a test of the
  // prefix.
  EXPECT_EQ(a.rfind("$argon2id$", 0), 0u) << a;
  EXPECT_NE(a, b);
  EXPECT_TRUE(TPasswordHash::Verify(a, "s3cret").Matched);
  EXPECT_FALSE(TPasswordHash::Verify(a, "s3cret").Legacy);
  EXPECT_FALSE(TPasswordHash::Verify(a, "s3creT").Matched);
  EXPECT_FALSE(TPasswordHash::Verify(a, "").Matched);
}

TEST(PasswordHash, TheOlderMD5FormIsVerifiedAndMarked) {
  // MD5 of the 8-bit text: "é" is one byte (E9) in the system code page.
  const std::string legacy = platform::os::AsciiUpperCase(XMLUtils::MD5("pass\xC3\xA9"));
  // Matched and Legacy are separate answers: the first says that the password is right, the second
  // that the stored value has the older form. A login needs both to let the user in and then
  // replace the value.
  const auto verdict = TPasswordHash::Verify(legacy, "pass\xC3\xA9");
  EXPECT_TRUE(verdict.Matched);
  EXPECT_TRUE(verdict.Legacy);
  EXPECT_FALSE(TPasswordHash::Verify(legacy, "pass").Matched);
  // The lower-case digest is not the stored form.
  EXPECT_FALSE(TPasswordHash::Verify(XMLUtils::MD5("pass"), "pass").Matched);
}

TEST(PasswordHash, AnEmptyOrUnknownStoredValueMatchesNothing) {
  // Each stored value is tried with each password. The stored text pass must not match the
  // password pass: a value that is not a known hash is not compared as plain text. A hash of
  // another Argon2 variant and a bare prefix must fail without raising an error.
  for (const char* stored :
       {"", "pass", "$argon2i$v=19$m=8,t=1,p=1$c2FsdHNhbHQ$aGFzaA", "$argon2id$"})
    for (const char* password : {"", "pass"})
      EXPECT_FALSE(TPasswordHash::Verify(stored, password).Matched) << stored << "/" << password;
}

// --- Authentication

// The password of ALICE, hashed once for every test.
const std::string& AliceHash() {
  // Initialised on the first call and then reused. Hashing again would give another salt and so
  // another string, and a search of a saved file for this hash would then fail.
  static const std::string hash = TPasswordHash::Hash("alice-pw");
  return hash;
}

// Builds a file with two users and two groups. The tests' clock stands at about 45356,38, so
// ALICE's session, valid to 46000,5, is open and BOB's, valid to 45000,5, has expired. ALICE's
// groups are written in two ways: g1 in an ID element, which must find G1 in spite of its case,
// and G2 as plain text. G1 sets the flag named by its FieldName, IsAdmin; G2 has none, so its
// Name, Staff, serves as the flag.
std::string SecurityXML(const std::string& bobPassword = "") {
  return "<Security><Users>"
         "<User><Name_>ALICE</Name_><Password>" +
         AliceHash() +
         "</Password><Session>S-alice</Session><SessionExpiration>46000,5</SessionExpiration>"
         "<ID>U1</ID><FullName>Alice Arden</FullName><Messenger/>"
         "<Groups><Group><ID>g1</ID></Group><Group>G2</Group></Groups></User>"
         "<User><Name_>BOB</Name_><Password>" +
         bobPassword +
         "</Password><Session>S-bob</Session><SessionExpiration>45000,5</SessionExpiration>"
         "<ID>U2</ID><FullName/><Messenger>bob@im</Messenger><Groups/></User>"
         "</Users><Groups>"
         "<Group><ID>G1</ID><FieldName>IsAdmin</FieldName><Name>Admins</Name></Group>"
         "<Group><ID>G2</ID><FieldName/><Name>Staff</Name></Group>"
         "</Groups></Security>";
}

class Authentication : public testsupport::SecurityTest {
 protected:
  // The base set-up comes first because WriteSecurity needs the application and its file name.
  void SetUp() override {
    SecurityTest::SetUp();
    WriteSecurity(SecurityXML());
  }
  // Changes the file on disk only. The application takes up the new text when it next checks the
  // file.
  void WriteSecurity(const std::string& xml) { Rewrite(app().SecurityFileName, xml); }
  // Runs the step; the message it raises, empty when it passes.
  std::string Check() {
    return FailureOf([&] { app().CheckAuthentication(collection.get(), request.get()); });
  }
  // ZOLT_Authenticated after the step, which must pass, of a fresh request by userName with
  // that credential (ZOLT_Password or ZOLT_Session).
  std::string AuthenticatedBy(std::string_view userName, std::string_view credential,
                              std::string_view value) {
    // Starts from a fresh request, so that values left by an earlier check in the same test cannot
    // decide this one.
    NewRequest();
    Set("ZOLT_UserName", userName);
    Set(credential, value);
    // A wrong credential passes here too: when no security level asks for a login, the step raises
    // nothing and reports the failure as ZOLT_Authenticated 0.
    EXPECT_EQ(Check(), "");
    return Get("ZOLT_Authenticated");
  }
};

// What the request offers as proof. Expired is BOB with his own outdated session; WrongSession is
// ALICE's name with BOB's session key.
enum class Caller { None, Password, Session, Expired, WrongSession };

// One row: level and design go in as init parameters, caller picks the fields the client sends,
// and the remaining members are the expected results.
struct TLevelCase {
  const char* name;
  const char* level;
  bool design;
  Caller caller;
  const char* error;  // the code raised; empty: passes
  const char* authenticated;
  const char* userID;
  const char* guest;
};

class AuthenticationTable : public Authentication,
                            public ::testing::WithParamInterface<TLevelCase> {};

TEST_P(AuthenticationTable, DecidesWhoTheCallerIs) {
  const TLevelCase& c = GetParam();
  Init("ZOLT_SecurityLevel", c.level);
  Init("ZOLT_Design", c.design ? "1" : "0");
  // What a client may send: none of it may survive a failed check.
  Set("ZOLT_Authenticated", "1");
  Set("IsAdmin", "1");
  Set("Staff", "1");
  switch (c.caller) {
    case Caller::None:
      break;
    case Caller::Password:
      Set("ZOLT_UserName", "alice");
      Set("ZOLT_Password", "alice-pw");
      break;
    case Caller::Session:
      Set("ZOLT_UserName", "Alice");
      Set("ZOLT_Session", "S-alice");
      break;
    case Caller::Expired:
      Set("ZOLT_UserName", "bob");
      Set("ZOLT_Session", "S-bob");
      break;
    case Caller::WrongSession:
      Set("ZOLT_UserName", "alice");
      Set("ZOLT_Session", "S-bob");
      Set("ZOLT_UserID", "U1");  // a forged cookie of the victim
      break;
  }
  EXPECT_EQ(Check(), c.error);
  // On a refusal the code must be both the text of the exception and the request's ErrorCode.
  if (*c.error) {
    EXPECT_EQ(request->ErrorCode(), c.error);
  }
  EXPECT_EQ(Get("ZOLT_Authenticated"), c.authenticated);
  EXPECT_EQ(Get("ZOLT_UserID"), c.userID);
  EXPECT_EQ(Get("ZOLT_Guest"), c.guest);
  // One condition settles both group flags: a caller who is not let in must end with 0 for each,
  // not with the 1 sent above.
  const bool in = std::string(c.authenticated) == "1";
  EXPECT_EQ(Get("IsAdmin"), in ? "1" : "0");
  // Alice's second group is listed as its text.
  EXPECT_EQ(Get("Staff"), in ? "1" : "0");
  if (in) {
    EXPECT_EQ(Get("ZOLT_UserFullName"), "Alice Arden");
    // ALICE's Messenger is empty in the file, so the user name takes its place. BOB has one, which
    // the test of the older password form expects to see kept.
    EXPECT_EQ(Get("ZOLT_UserMessenger"), Get("ZOLT_UserName"));
    // This holds for the password rows as well: a login by password receives the stored session
    // key, though the request sent none.
    EXPECT_EQ(Get("ZOLT_Session"), "S-alice");
  }
  // Joined into one string, the number, order and values of the cookies are compared at once. Only
  // rows with a guest expect any: Guest_None gives ZOLT_UserID=1;ZOLT_Guest=1; and a real login
  // gives none.
  std::string cookies;
  for (const auto& cookie : webResponse->Cookies())
    cookies += cookie.Name + "=" + cookie.Value + ";";
  EXPECT_EQ(cookies, std::string(c.guest) == "1"
                         ? "ZOLT_UserID=" + std::string(c.userID) + ";ZOLT_Guest=1;"
                         : "");
}

// Shared by the refusals that ask for a login; an unknown user has a code of its own.
constexpr const char* kRequired = "ZOLT_AUTHENTICATION_REQUIRED";

// Names give the level, then the caller. After a failed check, no level lets the caller pass
// unauthenticated, guest turns the caller into user 1 with the guest flag, and GLOBAL raises the
// code. Design mode keeps GLOBAL's values but raises nothing. A good password or session gives the
// same result at each level. The spellings guest, GUEST, GLOBAL and Global show that case does not
// matter. In the WrongSession rows the forged U1 must be gone from ZOLT_UserID.
const TLevelCase kLevelCases[] = {
    {"Empty_None", "", false, Caller::None, "", "0", "", ""},
    {"Empty_Password", "", false, Caller::Password, "", "1", "U1", ""},
    {"Empty_Session", "", false, Caller::Session, "", "1", "U1", ""},
    {"Empty_Expired", "", false, Caller::Expired, "", "0", "", ""},
    {"Empty_WrongSession", "", false, Caller::WrongSession, "", "0", "", ""},
    {"Guest_None", "guest", false, Caller::None, "", "0", "1", "1"},
    {"Guest_Password", "GUEST", false, Caller::Password, "", "1", "U1", ""},
    {"Guest_Session", "GUEST", false, Caller::Session, "", "1", "U1", ""},
    {"Guest_Expired", "GUEST", false, Caller::Expired, "", "0", "1", "1"},
    {"Guest_WrongSession", "GUEST", false, Caller::WrongSession, "", "0", "1", "1"},
    {"Global_None", "GLOBAL", false, Caller::None, kRequired, "0", "1", ""},
    {"Global_Password", "GLOBAL", false, Caller::Password, "", "1", "U1", ""},
    {"Global_Session", "Global", false, Caller::Session, "", "1", "U1", ""},
    {"Global_Expired", "GLOBAL", false, Caller::Expired, kRequired, "0", "1", ""},
    {"Global_WrongSession", "GLOBAL", false, Caller::WrongSession, kRequired, "0", "", ""},
    {"Design_None", "GLOBAL", true, Caller::None, "", "0", "1", ""},
    {"Design_Password", "GLOBAL", true, Caller::Password, "", "1", "U1", ""},
    {"Design_Session", "GLOBAL", true, Caller::Session, "", "1", "U1", ""},
    {"Design_Expired", "GLOBAL", true, Caller::Expired, "", "0", "1", ""},
    {"Design_WrongSession", "GLOBAL", true, Caller::WrongSession, "", "0", "", ""},
};

INSTANTIATE_TEST_SUITE_P(LevelsAndCallers, AuthenticationTable, ::testing::ValuesIn(kLevelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A request refused under GLOBAL: code is what the step raises to the caller, text is the more
// detailed reason that goes into the request's error log.
struct TRefusal {
  const char* name;
  const char* userName;
  const char* password;
  const char* session;
  const char* code;
  const char* text;
};

class StrictRefusal : public Authentication, public ::testing::WithParamInterface<TRefusal> {};

TEST_P(StrictRefusal, RaisesItsCodeAndLogsItsText) {
  const TRefusal& c = GetParam();
  Init("ZOLT_SecurityLevel", "GLOBAL");
  Set("ZOLT_UserName", c.userName);
  Set("ZOLT_Password", c.password);
  Set("ZOLT_Session", c.session);
  EXPECT_EQ(Check(), c.code);
  const TWideStrings* errors = request->GetLogErrors();
  ASSERT_NE(errors, nullptr);
  // The log runs from the cause outwards: its first entry gives the reason and its last one names
  // the step, so at least two are needed.
  ASSERT_GE(errors->Count(), 2);
  EXPECT_EQ(errors->Strings(0), c.text);
  EXPECT_EQ(errors->Strings(errors->Count() - 1), "TXMLApplication.CheckAuthentication");
  // Session keys never reach the texts.
  for (int i = 0; i < errors->Count(); ++i)
    EXPECT_EQ(errors->Strings(i).find("S-"), std::string::npos) << errors->Strings(i);
}

// A wrong password, a session mismatch and an expired session raise the same code and differ only
// in the log; an unknown user is told apart by the code too. Sending no session counts as a
// mismatch. In the last row 45356,37 is greater than 45000,5, so BOB's session ended about 356
// days earlier.
const TRefusal kRefusals[] = {
    {"BlankUserName", "", "", "", kRequired, "TXMLApplication.CheckAuthentication"},
    {"WrongPassword", "alice", "nope", "", kRequired,
     "TXMLApplication.CheckAuthentication - AutoLogin failed ZOLT_UserName[alice]"},
    {"UnknownUser", "carol", "", "", "ZOLT_UNKNOWN_USER",
     "TXMLApplication.CheckAuthentication - Cannot find user ZOLT_UserName[carol] in Security.xml"},
    {"SessionMismatch", "alice", "", "S-wrong", kRequired,
     "TXMLApplication.CheckAuthentication - Session mismatch"},
    {"NoSessionGiven", "alice", "", "", kRequired,
     "TXMLApplication.CheckAuthentication - Session mismatch"},
    {"SessionExpired", "bob", "", "S-bob", kRequired,
     "TXMLApplication.CheckAuthentication - Session expired Now[45356,3798842593] > "
     "SessionExpiration[45000,5]"},
};

INSTANTIATE_TEST_SUITE_P(Texts, StrictRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Authentication, AUserWithoutStoredSessionNeverPassesOnItsNameAlone) {
  // EVE has an empty stored session and the request sends none. The two are equal as text, but
  // that must not count as a valid session.
  WriteSecurity(
      "<Security><Users><User><Name_>EVE</Name_><Password/><Session/><ID>U9</ID>"
      "</User></Users></Security>");
  Init("ZOLT_SecurityLevel", "GLOBAL");
  Set("ZOLT_UserName", "eve");
  EXPECT_EQ(Check(), kRequired);
  NewRequest();
  // An empty stored password matches no password either, also an empty one.
  Set("ZOLT_UserName", "eve");
  Set("ZOLT_Password", "x");
  EXPECT_EQ(Check(), kRequired);
}

TEST_F(Authentication, WritesItsTraceLinesInOrder) {
  Set("ZOLT_UserName", "alice");
  Set("ZOLT_Session", "S-alice");
  EXPECT_EQ(Check(), "");
  // The list is compared as a whole, so a missing, added or reordered line fails the test.
  EXPECT_EQ(TraceLines(),
            (std::vector<std::string>{
                "dans CheckAuthentication -> Main",
                "dans isBypass - debut : ", "dans CheckAuthentication -> avant DoAuthenticate",
                "dans CheckAuthentication -> appel de CheckSecurityFile", "dans CheckUser"}));
  NewRequest();
  Init("ZOLT_SecurityLevel", "GLOBAL");
  EXPECT_EQ(Check(), kRequired);
  EXPECT_EQ(TraceLines().back(), "dans CheckAuthentication -> appel de CheckUser");
}

// OnAuthenticate scripts run in the real script host; the context is one of its objects.
class AuthenticateScript : public Authentication {
 protected:
  void SetUp() override {
    Authentication::SetUp();
    // The host gets its language and is initialised before the callback below can add code to it
    // or run it.
    host->SetLanguage("JScript");
    host->Initialize();
    // Called when a bound script event fires. It reads the request member at that moment, so after
    // NewRequest the script works on the new request's context.
    collection->Scripts = [this](std::string_view, std::string_view module, std::string_view method,
                                 std::string_view fileName, std::vector<TVariant>& params) {
      host->AddObject("Context", request->Context().get());
      host->AddCode(module, method, std::string(fileName));
      host->Run(module, method, params);
    };
  }
  // Writes the code to a file and binds it to the event for the module Users. The code must define
  // OnAuth, the method name given in the binding.
  void Bind(const std::string& code) {
    const std::string file = folder.Write("auth.js", code);
    collection->AddScriptEvent(TXMLCollectionEvent::OnAuthenticate, "Users",
                               TScriptEvent{"JScript", "Users", "OnAuth", file});
  }
  Ref<IXMLScript> host = MakeRef<TXMLScript>();
};

TEST_F(AuthenticateScript, AHandledScriptSkipsTheUserCheckButNotTheClientsFlag) {
  // Setting ZOLT_Handled ends the step before the user check, so a request without a user name
  // passes even under GLOBAL.
  Bind("function OnAuth(c) { Context.SetValue('ZOLT_Handled', '1'); }");
  Init("ZOLT_SecurityLevel", "GLOBAL");
  Set("ZOLT_Authenticated", "1");
  Set("ZOLT_Handled", "1");
  Set("IsAdmin", "1");
  // The first request loads the file, so that the group flags are known before anything runs.
  EXPECT_EQ(Check(), "");
  // Handled means that the step raises no refusal, not that the caller is known: the flags sent by
  // the client still fall back to 0.
  EXPECT_EQ(Get("ZOLT_Authenticated"), "0");
  EXPECT_EQ(Get("IsAdmin"), "0");
  EXPECT_EQ(TraceLines().back(), "dans CheckAuthentication -> exit handled true");
  EXPECT_EQ(collection->OnAuthenticateStats.Count, 1);
  ASSERT_EQ(collection->Calls.size(), 1u);
}

TEST_F(AuthenticateScript, AScriptThatDoesNotDecideLeavesTheCheckToTheUser) {
  Bind("function OnAuth(c) { Context.SetValue('Seen', 'yes'); }");
  Init("ZOLT_SecurityLevel", "GLOBAL");
  // A client-sent signal is cleared before the script runs.
  Set("ZOLT_Handled", "1");
  // Had the client's ZOLT_Handled survived, the step would have passed here.
  EXPECT_EQ(Check(), kRequired);
  // Shows that the script did run, so the refusal does not come from a binding that never fired.
  EXPECT_EQ(Get("Seen"), "yes");
}

TEST_F(Authentication, AHandlerOrAHookMayDecide) {
  Init("ZOLT_SecurityLevel", "GLOBAL");
  // The handler's answer depends on this count: 1 > 1 is false on the first request, 2 > 1 is true
  // on the second, so one binding covers both outcomes.
  int handlerCalls = 0;
  collection->AddEventHandler(
      TXMLCollectionEvent::OnAuthenticate, "Users",
      TAuthenticateEvent([&](IXMLCollection*,
                             TAuthenticateEventArgs* e) { e->Authenticated = ++handlerCalls > 1; },
                         nullptr, "OnAuth")
          .ToMethod());
  // This hook decides nothing; it is there to be counted in HookRuns.
  collection->AddHook("XMLCollection.OnAuthenticate", [&](auto&, auto&) {});
  EXPECT_EQ(Check(), kRequired);  // neither decides
  NewRequest();
  EXPECT_EQ(Check(), "");                      // the handler decides the second time
  EXPECT_EQ(collection->HookRuns.size(), 2u);  // hooks run after a decision too
  // With the handler and the counted hook removed, the decision can come only from the hook added
  // next, which uses ZOLT_Handled instead of the event's arguments.
  collection->EventHandlers = {};
  collection->Hooks.clear();
  // The hook reads the request member when it runs, so it marks the request created below and not
  // the one current now.
  collection->AddHook("XMLCollection.OnAuthenticate",
                      [&](auto&, auto&) { request->Context()->SetValue("ZOLT_Handled", "1"); });
  // Without any other listener, the hooks run when the application binds some.
  app()
      .AddEvent("XMLCollection.OnAuthenticate")
      .Hooks.push_back(TXMLHook{"h", "Audit", false, "", ""});
  NewRequest();
  EXPECT_EQ(Check(), "");
}

TEST_F(Authentication, AFailingHandlerStopsTheStepAndNamesItsModule) {
  collection->AddEventHandler(
      TXMLCollectionEvent::OnAuthenticate, "Users",
      TAuthenticateEvent(
          [](IXMLCollection*, TAuthenticateEventArgs*) { throw Exception("handler broke"); },
          nullptr, "OnAuth")
          .ToMethod());
  // The caller gets the handler's own message unchanged; the context with the module's name goes
  // to the request's error log.
  EXPECT_EQ(Check(), "handler broke");
  const TWideStrings* errors = request->GetLogErrors();
  ASSERT_NE(errors, nullptr);
  EXPECT_EQ(errors->Strings(0), "TXMLApplication.CheckAuthentication.DoAuthenticate - Users");
}

TEST_F(Authentication, ALegacyPasswordIsAcceptedThenStoredAsANewHash) {
  // The older stored form is the MD5 digest in upper case.
  const std::string legacy = platform::os::AsciiUpperCase(XMLUtils::MD5("bob-pw"));
  WriteSecurity(SecurityXML(legacy));
  Set("ZOLT_UserName", "bob");
  Set("ZOLT_Password", "bob-pw");
  EXPECT_EQ(Check(), "");
  EXPECT_EQ(Get("ZOLT_Authenticated"), "1");
  EXPECT_EQ(Get("ZOLT_UserMessenger"), "bob@im");
  // BOB's FullName is empty, so the user name is shown instead, as the client typed it: bob, not
  // BOB.
  EXPECT_EQ(Get("ZOLT_UserFullName"), "bob");

  const std::string saved = ReadFile(app().SecurityFileName);
  EXPECT_EQ(saved.find(legacy), std::string::npos);
  EXPECT_NE(saved.find("$argon2id$"), std::string::npos);
  EXPECT_NE(saved.find(AliceHash()), std::string::npos);  // the other users are kept
  // The word struct is needed because stat is also the name of the function called next.
  struct stat info {};
  ASSERT_EQ(stat(app().SecurityFileName.c_str(), &info), 0);
  // The mask 0777 drops the file type bits. What remains, 0600, lets only the owner read or write
  // the file, which holds password hashes and session keys.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
    EXPECT_TRUE(LeftBySave(entry.path())) << entry.path();

  // The saved file is current: it is not loaded again, and the new hash verifies.
  const Ref<IXMLCursor> document = app().SecurityDocument();
  app().CheckSecurityFile();
  // Equal addresses mean that the check kept the document, although the save has just changed the
  // file on disk.
  EXPECT_EQ(app().SecurityDocument().get(), document.get());
  // Logging in again shows that the new hash was made from the same password; the next line, with
  // other letter case, must fail against it.
  EXPECT_EQ(AuthenticatedBy("BOB", "ZOLT_Password", "bob-pw"), "1");
  EXPECT_EQ(AuthenticatedBy("BOB", "ZOLT_Password", "bob-PW"), "0");
}

TEST_F(Authentication, ATouchedFileIsLoadedOnceByConcurrentRequests) {
  // Loads the first version, which the rewrite below makes outdated.
  app().CheckSecurityFile();
  const Ref<IXMLCursor> before = app().SecurityDocument();
  WriteSecurity(SecurityXML("X"));
  // Sized before the threads start, so each one writes to a slot of its own and the vector needs
  // no lock.
  std::vector<Ref<IXMLCursor>> seen(8);
  std::vector<std::thread> threads;
  // The index is captured by value; by reference, a thread could read a later value of the loop
  // variable.
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] {
      app().CheckSecurityFile();
      seen[i] = app().SecurityDocument();
    });
  for (auto& thread : threads) thread.join();
  // An address other than the old one shows that the change was noticed. The same address in all
  // eight slots shows that the file was loaded once and not once for each request.
  for (const auto& document : seen) {
    EXPECT_NE(document.get(), before.get());
    EXPECT_EQ(document.get(), seen.front().get());
  }
  // The reader's old document is untouched.
  EXPECT_NE(before->RootCursor()->XML().find("<Password></Password>"), std::string::npos);
}

TEST_F(Authentication, AFileThatCannotBeLoadedFailsTheStepAndKeepsTheDocument) {
  app().CheckSecurityFile();
  const Ref<IXMLCursor> before = app().SecurityDocument();
  // The text breaks off inside Users, so it is not well-formed XML and cannot be parsed.
  WriteSecurity("<Security><Users>");
  EXPECT_NE(Check(), "");
  // The step fails, but the document loaded last stays in use and is not replaced by nothing or by
  // half a file.
  EXPECT_EQ(app().SecurityDocument().get(), before.get());
}

TEST_F(Authentication, UpdateSecurityDocumentChangesACopyAndSavesIt) {
  app().CheckSecurityFile();
  // This reference makes the test a reader, which forces the change onto a copy. Without a reader
  // the current document is edited in place.
  const Ref<IXMLCursor> before = app().SecurityDocument();
  app().UpdateSecurityDocument([](IXMLCursor& document) {
    document.Select("Users/User[ID='U1']")->SetValue("Session", "S-new");
  });
  EXPECT_NE(before->RootCursor()->XML().find("S-alice"), std::string::npos);
  EXPECT_NE(ReadFile(app().SecurityFileName).find("S-new"), std::string::npos);
  // Logging in with the new key shows that the changed copy has become the current document, not
  // just the file's content.
  Set("ZOLT_UserName", "alice");
  Set("ZOLT_Session", "S-new");
  EXPECT_EQ(Check(), "");
  EXPECT_EQ(Get("ZOLT_Authenticated"), "1");
}

// A change waits for another process's change, which holds the lock file, only so long: then
// it fails with the reason, leaving the file and the document as they were; the next change
// after the lock went succeeds.
TEST_F(Authentication, AChangeGivesUpOnALockHeldPastTheTimeout) {
  app().CheckSecurityFile();
  // A short limit keeps the test quick; the same 200 must appear in the message below.
  app().SecurityLockTimeout = std::chrono::milliseconds(200);
  const std::string before = ReadFile(app().SecurityFileName);
  // Another process's guard, as flock sees it: a descriptor of its own.
  auto other = std::make_unique<platform::os::File>();
  ASSERT_EQ(other->Create(app().SecurityFileName + ".lock", false, true), 0);
  // With 0 ms the lock is taken at once or not at all; a result of 0 means it is held.
  ASSERT_EQ(other->LockExclusive(std::chrono::milliseconds(0)), 0);
  const auto change = [](IXMLCursor& document) {
    document.Select("Users/User[ID='U1']")->SetValue("Session", "S-new");
  };
  try {
    app().UpdateSecurityDocument(change);
    // Reached only if the change went through in spite of the lock.
    ADD_FAILURE() << "the change did not wait for the lock";
  } catch (const std::exception& e) {
    // The message gives the lock file's name without its folder, hence filename() on the expected
    // side.
    EXPECT_EQ(std::string(e.what()),
              "Cannot lock file " +
                  std::filesystem::path(app().SecurityFileName).filename().string() +
                  ".lock: another process held it for 200 ms");
  }
  EXPECT_EQ(ReadFile(app().SecurityFileName), before);
  // Destroying the object closes its descriptor and so releases the lock; the same change must
  // then succeed.
  other.reset();
  app().UpdateSecurityDocument(change);
  EXPECT_NE(ReadFile(app().SecurityFileName).find("S-new"), std::string::npos);
}

// The change every case below makes: alice's session becomes S-new.
void NewAliceSession(IXMLCursor& document) {
  // The path starts below the root element Security; U1 is the ID of ALICE's record.
  document.Select("Users/User[ID='U1']")->SetValue("Session", "S-new");
}

TEST_F(Authentication, AChangeWithNoReaderEditsTheCurrentDocumentItself) {
  app().CheckSecurityFile();
  // No reference is kept: the address only tells whether the same cursor stays current.
  const IXMLCursor* before = app().SecurityDocument().get();
  app().UpdateSecurityDocument(NewAliceSession);
  // The same address means that the change was made on the current cursor and that no copy took
  // its place.
  EXPECT_EQ(app().SecurityDocument().get(), before);
  EXPECT_NE(ReadFile(app().SecurityFileName).find("S-new"), std::string::npos);
  // The saved file is current: not loaded again.
  app().CheckSecurityFile();
  EXPECT_EQ(app().SecurityDocument().get(), before);
  EXPECT_EQ(AuthenticatedBy("alice", "ZOLT_Session", "S-new"), "1");

  // The caller's own handle on a record may show the change; a second handle is a reader.
  platform::xmldom::Node alice =
      app().SecurityDocument()->Document()->DocumentElement().FirstChild().FirstChild();
  // The node was reached from Security through Users to its first User, ALICE. Passing it as the
  // last argument tells the update about this handle, so it does not count as a reader and the
  // edit stays in place.
  app().UpdateSecurityDocument(
      [](IXMLCursor& document) {
        document.Select("Users/User[ID='U1']")->SetValue("Session", "S-vouched");
      },
      alice);
  EXPECT_EQ(app().SecurityDocument().get(), before);
  EXPECT_NE(alice.XML().find("S-vouched"), std::string::npos);
  // A copy of the node is one handle more than the caller passes, so the next change must go to a
  // copy even though alice is passed again.
  const platform::xmldom::Node reader = alice;
  app().UpdateSecurityDocument(NewAliceSession, alice);
  EXPECT_NE(app().SecurityDocument().get(), before);
  // The reader still sees S-vouched, while the new current document has S-new.
  EXPECT_NE(reader.XML().find("S-vouched"), std::string::npos);
}

// What a reader may hold of the security document; it gives the XML of the document it holds.
struct THolder {
  const char* name;
  // Takes one kind of handle from the document and returns a function that owns it. The handle
  // lives as long as that function, so the document can be read again after the change.
  std::function<std::function<std::string()>(const Ref<IXMLCursor>& document)> take;
};

// GoogleTest finds this overload by the argument's type and prints the name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const THolder& holder, std::ostream* out) { *out << holder.name; }

class ReaderHolds : public Authentication, public ::testing::WithParamInterface<THolder> {};

TEST_P(ReaderHolds, AChangeEditsACopyAndTheReadersDocumentStaysAsItWas) {
  app().CheckSecurityFile();
  // The reference returned by SecurityDocument is a temporary that ends with this statement. From
  // here on, apart from the application, the document is held just by what take has captured.
  const std::function<std::string()> held = GetParam().take(app().SecurityDocument());
  const std::string before = held();
  ASSERT_NE(before.find("S-alice"), std::string::npos);
  app().UpdateSecurityDocument(NewAliceSession);
  EXPECT_EQ(held(), before);
  // An unchanged reader is not enough: the change must also have reached the current document and,
  // on the next line, the file.
  EXPECT_NE(app().SecurityDocument()->Document()->XML().find("S-new"), std::string::npos);
  EXPECT_NE(ReadFile(app().SecurityFileName).find("S-new"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Holders, ReaderHolds,
    ::testing::Values(THolder{"Cursor",
                              [](const Ref<IXMLCursor>& document) {
                                // Captured by value, so the function holds a reference of its own
                                // to the cursor.
                                return [document] { return document->Document()->XML(); };
                              }},
                      THolder{"SelectedCursor",
                              [](const Ref<IXMLCursor>& document) {
                                // The cursor of the whole document is let go and one selected from
                                // it is kept, which must count as a reader too.
                                const Ref<IXMLCursor> users = document->Select("Users/User");
                                return [users] { return users->Document()->XML(); };
                              }},
                      THolder{"Node",
                              [](const Ref<IXMLCursor>& document) {
                                const platform::xmldom::Node root =
                                    document->Document()->DocumentElement();
                                // No cursor is held here, just a node; it leads back to its
                                // document through OwnerDocument.
                                return [root] { return root.OwnerDocument()->XML(); };
                              }},
                      THolder{"NodeList",
                              [](const Ref<IXMLCursor>& document) {
                                const auto list =
                                    document->Document()->DocumentElement().ChildNodes();
                                // The list is the only handle kept. Its first item, Users, leads
                                // back to the document.
                                return [list] { return list->Item(0).OwnerDocument()->XML(); };
                              }},
                      THolder{"DOMDocument",
                              [](const Ref<IXMLCursor>& document) {
                                const auto dom = document->Document();
                                // Holds the DOM document itself, without the cursor it came from.
                                return [dom] { return dom->XML(); };
                              }}),
    [](const auto& info) { return std::string(info.param.name); });

// A failure of an in-place change: the change itself, or the save (a declared encoding that
// cannot be written).
struct TInPlaceFailure {
  const char* name;
  std::function<void(IXMLCursor& document)> change;
  // Looked for inside the message, so any context around it does not matter.
  const char* error;
};

void PrintTo(const TInPlaceFailure& failure, std::ostream* out) { *out << failure.name; }

class InPlaceFailure : public Authentication,
                       public ::testing::WithParamInterface<TInPlaceFailure> {};

TEST_P(InPlaceFailure, LeavesTheDocumentAsTheFileHoldsIt) {
  // Kept so that the file can be compared with it character by character after the failure.
  const std::string text = "<?xml version=\"1.0\"?>" + SecurityXML();
  WriteSecurity(text);
  app().CheckSecurityFile();
  // A plain pointer on purpose: a Ref would count as a reader, and the change would then go to a
  // copy instead of being made in place.
  const IXMLCursor* before = app().SecurityDocument().get();
  const std::string failure = FailureOf([&] { app().UpdateSecurityDocument(GetParam().change); });
  EXPECT_NE(failure.find(GetParam().error), std::string::npos) << failure;
  EXPECT_EQ(ReadFile(app().SecurityFileName), text);
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
    EXPECT_TRUE(LeftBySave(entry.path())) << "a temporary file is left: " << entry.path();
  const Ref<IXMLCursor> current = app().SecurityDocument();
  // Both cases set S-new before they fail, so the cursor edited in place no longer agrees with the
  // file and has to be replaced.
  EXPECT_NE(current.get(), before);
  // Loads the file independently of the application. Both sides are then written out by the DOM,
  // so the comparison is about content and not about how the file was laid out.
  const auto file = MakeRef<TXMLCursor>();
  file->Load(app().SecurityFileName);
  EXPECT_EQ(current->Document()->XML(), file->Document()->XML());
  // The old session still opens, the new one does not.
  EXPECT_EQ(AuthenticatedBy("alice", "ZOLT_Session", "S-new"), "0");
  EXPECT_EQ(AuthenticatedBy("alice", "ZOLT_Session", "S-alice"), "1");
}

INSTANTIATE_TEST_SUITE_P(Failures, InPlaceFailure,
                         ::testing::Values(TInPlaceFailure{"ChangeThrows",
                                                           [](IXMLCursor& document) {
                                                             // The edit comes before the exception, so the
                                                             // document is already changed when the failure
                                                             // arrives.
                                                             NewAliceSession(document);
                                                             throw Exception("no such user");
                                                           },
                                                           "no such user"},
                                           TInPlaceFailure{
                                               "SaveFails",
                                               [](IXMLCursor& document) {
                                                 NewAliceSession(document);
                                                 // The change itself succeeds. The failure comes
                                                 // later, when the save has to write the text in an
                                                 // encoding that it cannot produce.
                                                 document.Document()->SetDeclaredEncoding("x-none");
                                               },
                                               "cannot be written in the encoding"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolt
