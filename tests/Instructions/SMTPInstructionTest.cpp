/*
 * Checks the SMTP instruction in three stages. The first tests call its parsing and settings rules
 * directly. The SMTPSink tests then run whole grams against a real test server, find their mail
 * again by a unique marker in the subject, and compare the envelope, the raw headers and what a
 * mail reader makes of it. The SMTPScripted tests talk to a small server inside the test that
 * records the commands and can refuse them, which shows when connections are opened, kept and
 * closed. Server settings are placed in InitParams before the gram is prepared.
 */
#include "Source/Instructions/SMTPInstruction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Source/Core/XMLHashMap.h"
#include "tests/Instructions/CallFixture.h"
#include "tests/Net/SmtpTestSupport.h"
#include "tests/support/CaseName.h"
#include "tests/support/FailureOf.h"
#include "tests/support/MailReader.h"
#include "tests/support/TestServers.h"

namespace zolt::testsupport {
namespace {

// --- Rules ---

struct TAddressCase {
  std::string name, line, address, person;
};

class MailAddressLine : public ::testing::TestWithParam<TAddressCase> {};

TEST_P(MailAddressLine, SplitsIntoAddressAndName) {
  // Both results start with a text of their own, so a case that expects an empty name also proves
  // that the function clears what was there.
  std::string address = "old", person = "old";
  XMLGram::ParseMailAddress(GetParam().line, address, person);
  EXPECT_EQ(address, GetParam().address);
  EXPECT_EQ(person, GetParam().person);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, MailAddressLine,
    ::testing::Values(
        TAddressCase{"Bare", "ann@zolt.test", "ann@zolt.test", ""},
        TAddressCase{"NameAndAddress", "Ann Smith <ann@zolt.test>", "ann@zolt.test", "Ann Smith"},
        TAddressCase{"BracketsOnly", "<ann@zolt.test>", "ann@zolt.test", ""},
        TAddressCase{"Unclosed", "Ann <ann@zolt.test", "ann@zolt.test", "Ann"},
        // The character before "<" is taken for the separating blank.
        TAddressCase{"NoBlank", "Ann<ann@zolt.test>", "ann@zolt.test", "An"},
        TAddressCase{"TextAfter", "Ann <ann@zolt.test> (work)", "ann@zolt.test", "Ann"},
        TAddressCase{"Empty", "", "", ""}),
    CaseName());

struct TRecipientsCase {
  std::string name, line;
  std::vector<std::string> recipients;
};

class RecipientLine : public ::testing::TestWithParam<TRecipientsCase> {};

TEST_P(RecipientLine, SplitsIntoItsRecipients) {
  EXPECT_EQ(XMLSMTP::SplitRecipients(GetParam().line), GetParam().recipients);
}

// Comma and semicolon both separate, but not inside quotes. Blanks around a piece are trimmed and
// empty pieces are dropped, so a trailing separator adds no recipient.
INSTANTIATE_TEST_SUITE_P(
    Lines, RecipientLine,
    ::testing::Values(TRecipientsCase{"One", "ann@zolt.test", {"ann@zolt.test"}},
                      TRecipientsCase{"Commas",
                                      "ann@zolt.test, bob@zolt.test",
                                      {"ann@zolt.test", "bob@zolt.test"}},
                      TRecipientsCase{"Semicolons",
                                      "ann@zolt.test;bob@zolt.test ; ",
                                      {"ann@zolt.test", "bob@zolt.test"}},
                      TRecipientsCase{"QuotedNameWithAComma",
                                      "\"Smith, Ann\" <ann@zolt.test>, Bob <bob@zolt.test>",
                                      {"\"Smith, Ann\" <ann@zolt.test>", "Bob <bob@zolt.test>"}},
                      TRecipientsCase{"EmptyPieces", ",, ;", {}}),
    CaseName());

TEST(SMTPSettings, EachSettingGoesToItsFieldByItsRule) {
  const auto params = platform::automation::MakeRef<TXMLHashMap>();
  // A client that never sees the settings; it supplies the default time-out to compare with, so
  // the number is not repeated here.
  TXMLSMTP untouched;
  TXMLSMTP smtp;
  // A value that must disappear: the host is copied even when the setting is missing, unlike the
  // port, which keeps its default.
  smtp.RemoteHost = "before";
  XMLGram::ApplySMTPSettings(params.get(), smtp);
  // Empty settings: the host is still copied, the rest keeps the client's defaults.
  EXPECT_EQ(smtp.RemoteHost, "");
  EXPECT_EQ(smtp.RemotePort, "25");
  EXPECT_EQ(smtp.Timeout, untouched.Timeout);
  EXPECT_EQ(smtp.MailTimeout, 0);
  EXPECT_FALSE(smtp.DirectMail);
  EXPECT_FALSE(smtp.AllowPlainAuth);

  // Applied to the same client as before, so this pass also shows that settings replace earlier
  // values. The two switches are given as "true" and "1", and both forms turn them on.
  for (const auto& [name, value] :
       std::vector<std::pair<std::string, std::string>>{{"SMTP_Host", "mail.zolt.test"},
                                                        {"SMTP_Port", "2525"},
                                                        {"SMTP_HeloName", "web.zolt.test"},
                                                        {"SMTP_UserName", "robot"},
                                                        {"SMTP_Password", "pw"},
                                                        {"SMTP_DirectMail", "true"},
                                                        {"SMTP_DNS", "10.0.0.1,10.0.0.2"},
                                                        {"SMTP_ReceiveTimeOut", "5000"},
                                                        {"SMTP_MailTimeOut", "7000"},
                                                        {"SMTP_RcptTimeOut", "8000"},
                                                        {"SMTP_CAFile", "/etc/zolt/ca.pem"},
                                                        {"SMTP_AllowPlainAuth", "1"}})
    params->SetValue(name, value);
  XMLGram::ApplySMTPSettings(params.get(), smtp);
  EXPECT_EQ(smtp.RemoteHost, "mail.zolt.test");
  EXPECT_EQ(smtp.RemotePort, "2525");
  EXPECT_EQ(smtp.HeloName, "web.zolt.test");
  EXPECT_EQ(smtp.UserName, "robot");
  EXPECT_EQ(smtp.Password, "pw");
  EXPECT_TRUE(smtp.DirectMail);
  EXPECT_EQ(smtp.DNSServers, "10.0.0.1,10.0.0.2");
  EXPECT_EQ(smtp.Timeout, 5000);
  EXPECT_EQ(smtp.MailTimeout, 7000);
  EXPECT_EQ(smtp.RcptTimeout, 8000);
  EXPECT_EQ(smtp.CAFile, "/etc/zolt/ca.pem");
  EXPECT_TRUE(smtp.AllowPlainAuth);

  // Time-outs that are no numbers.
  params->SetValue("SMTP_ReceiveTimeOut", "soon");
  params->SetValue("SMTP_MailTimeOut", "x");
  params->SetValue("SMTP_RcptTimeOut", "y");
  params->SetValue("SMTP_DirectMail", "yes");
  XMLGram::ApplySMTPSettings(params.get(), smtp);
  // An unreadable time-out does not keep the earlier 5000, 7000 or 8000: the receive time-out
  // becomes 2000 and the other two become 0. The text "yes" does not count as true and turns
  // DirectMail off again.
  EXPECT_EQ(smtp.Timeout, 2000);
  EXPECT_EQ(smtp.MailTimeout, 0);
  EXPECT_EQ(smtp.RcptTimeout, 0);
  EXPECT_FALSE(smtp.DirectMail);
}

// --- Runs ---

// A gram of one SMTP instruction whose properties are child elements, with the server settings
// of InitParams.
class SMTPTest : public CallTest {
 protected:
  void SetUp() override {
    CallTest::SetUp();
    // Points at the shared sink by default. Tests with a scripted server call Settings again with
    // that server's port before they prepare their gram.
    Settings("127.0.0.1", Env("ZOLT_SMTP_PORT"));
  }
  void Settings(const std::string& host, const std::string& port) {
    application.app.InitParams->SetValue("SMTP_Host", host);
    application.app.InitParams->SetValue("SMTP_Port", port);
    application.app.InitParams->SetValue("SMTP_HeloName", "web.zolt.test");
    application.app.InitParams->SetValue("SMTP_ReceiveTimeOut", "3000");
  }
  // Children hold the properties of the mail; attributes are for switches such as Threaded, which
  // are set on the SMTP element itself.
  static std::string Mail(const std::string& children, const std::string& attributes = "") {
    return "<XMLGram><SMTP Name=\"Mail\" " + attributes + ">" + children + "</SMTP></XMLGram>";
  }
  StoredMail Stored(const std::string& marker) {
    StoredMail mail;
    // Polls, because the mail may reach the sink's folder later than the run returns. If the wait
    // ends without a mail, the result has empty Data, so callers check that before they use the
    // rest.
    WaitUntil([&] { return !(mail = FindMail(Env("ZOLT_SMTP_DIR"), marker)).Data.empty(); });
    return mail;
  }
  // Put into the subject through the context, it tells this test's mail from others in the sink's
  // folder.
  std::string marker = UniqueMarker();
};

class SMTPSink : public SMTPTest {
 protected:
  void SetUp() override {
    // Comes before the base set-up, which already reads the server's port from the environment.
    ZOLT_REQUIRE_SMTP();
    SMTPTest::SetUp();
  }
  NeedsServer needs_{Server::Smtp};
};

TEST_F(SMTPSink, ASynchronousRunSendsTheExpandedMessageAndRunsItsChildren) {
  Prepare(
      Mail("<FromName>Shop</FromName><ToAddress>first@zolt.test</ToAddress><ToName>First</ToName>"
           "<ToList>\n  Ann Smith &lt;ann@zolt.test&gt;\nbob@zolt.test\n\n</ToList>"
           "<CcList>Carl &lt;carl@zolt.test&gt;</CcList>"
           "<Subject>{$Marker}</Subject><ContentType>text/html; charset=utf-8</ContentType>"
           "<Body>&lt;table&gt;&lt;tr&gt;&lt;td&gt;{$Price}&lt;/td&gt;&lt;/tr&gt;&lt;tr&gt;"
           "&lt;/tr&gt;&lt;/table&gt;</Body>"
           "<MaxRetries>3</MaxRetries>"
           "<ExtraHeaders>X-Campaign\nX-Empty\n</ExtraHeaders>"
           "<Probe Name=\"After\"/>"));
  Context().SetValue("ZOLT_UserName", "orders@zolt.test");
  // The user name serves as sender only together with this flag; a later test leaves the flag out
  // and gets another sender.
  Context().SetValue("ZOLT_Authenticated", "1");
  Context().SetValue("Marker", marker);
  Context().SetValue("Price", "10 \xe2\x82\xac");
  // ExtraHeaders lists names alone, and the values come from the context. X-Campaign therefore
  // becomes a header, while X-Empty has no value and is left out.
  Context().SetValue("X-Campaign", "spring");
  Run();
  EXPECT_EQ(ProbeRuns, std::vector<std::string>{"After"});
  const StoredMail mail = Stored(marker);
  ASSERT_FALSE(mail.Data.empty());
  // FromAddress empty: the authenticated user's name is the sender; the list lines follow
  // ToAddress.
  EXPECT_EQ(mail.Envelope,
            (std::vector<std::string>{"orders@zolt.test", "first@zolt.test", "ann@zolt.test",
                                      "bob@zolt.test", "carl@zolt.test"}));
  const std::string& data = mail.Data;
  EXPECT_NE(data.find("From: \"Shop\" <orders@zolt.test>\r\n"), std::string::npos) << data;
  EXPECT_NE(data.find("To: \"First\" <first@zolt.test>, \"Ann Smith\" <ann@zolt.test>, "
                      "bob@zolt.test\r\n"),
            std::string::npos)
      << data;
  EXPECT_NE(data.find("Cc: \"Carl\" <carl@zolt.test>\r\n"), std::string::npos) << data;
  EXPECT_NE(data.find("X-Campaign: spring\r\n"), std::string::npos) << data;
  EXPECT_EQ(data.find("X-Empty"), std::string::npos) << data;
  // MaxRetries is a property of the instruction and must not travel with the mail as a header.
  EXPECT_EQ(data.find("X-MaxRetries"), std::string::npos) << data;
  // The body, quoted-printable on the wire, reads back with its rows on lines of their own.
  const ReadMail read = ReadMailAsAReader(mail.File);
  EXPECT_EQ(read.Failure, "");
  // A line break is put before each table row, which keeps a long table from being one single
  // line. The euro sign shows that the UTF-8 text survives the transfer encoding.
  EXPECT_EQ(read.Body, "<table>\n<tr><td>10 \xe2\x82\xac</td></tr>\n<tr></tr></table>\n");
}

TEST_F(SMTPSink, AnExtraAddressHeaderWithNamesOutsideAsciiReadsBackWithItsAddresses) {
  Prepare(
      Mail("<FromAddress>shop@zolt.test</FromAddress><ToAddress>ann@zolt.test</ToAddress>"
           "<Subject>{$Marker}</Subject><Body>Votre commande : 25 \xe2\x82\xac</Body>"
           "<ExtraHeaders>Reply-To\nCc\nBcc</ExtraHeaders>"));
  Context().SetValue("Marker", marker);
  // The address must not appear anywhere in the transmitted data, or the other recipients could
  // read it.
  Context().SetValue("Bcc", "Agent secret <bcc@zolt.test>");
  // Two addresses in one header, one name bare and one quoted, both with accented letters.
  // Encoding the header as one piece would also hide the addresses and the comma from a reader.
  Context().SetValue(
      "Reply-To",
      "H\xC3\xA9l\xC3\xA8ne Dupr\xC3\xA9 <ha@zolt.test>, \"Service apr\xC3\xA8s-vente\" "
      "<sav@zolt.test>");
  Context().SetValue("Cc", "Fran\xC3\xA7ois <chef@zolt.test>");
  Run();
  const StoredMail mail = Stored(marker);
  ASSERT_FALSE(mail.Data.empty());
  const ReadMail read = ReadMailAsAReader(mail.File);
  ASSERT_EQ(read.Failure, "");
  // The reader joins the entries with " | " and gives names without their quotes, so this checks
  // the decoded addresses and not the form they had on the wire.
  EXPECT_EQ(read.ReplyTo,
            "H\xC3\xA9l\xC3\xA8ne Dupr\xC3\xA9 <ha@zolt.test> | Service apr\xC3\xA8s-vente "
            "<sav@zolt.test>");
  EXPECT_EQ(read.Cc, "Fran\xC3\xA7ois <chef@zolt.test>");
  EXPECT_EQ(mail.Data.find("bcc@zolt.test"), std::string::npos) << mail.Data;
}

TEST_F(SMTPSink, ARecipientLineOfSeveralAddressesReachesEachOfThem) {
  Prepare(
      Mail("<FromAddress>shop@zolt.test</FromAddress>"
           "<ToList>ann@zolt.test, \"Smith; Bob\" &lt;bob@zolt.test&gt;;carl@zolt.test</ToList>"
           "<CcList>dan@zolt.test; eve@zolt.test</CcList><Subject>{$Marker}</Subject>"
           "<Body>Bonjour</Body>"));
  Context().SetValue("Marker", marker);
  Run();
  const StoredMail mail = Stored(marker);
  ASSERT_FALSE(mail.Data.empty());
  // The first list uses a comma and a semicolon as separators, and the semicolon within the quoted
  // name does not split it. Each address gets its own place in the envelope after the sender.
  EXPECT_EQ(mail.Envelope,
            (std::vector<std::string>{"shop@zolt.test", "ann@zolt.test", "bob@zolt.test",
                                      "carl@zolt.test", "dan@zolt.test", "eve@zolt.test"}));
  const ReadMail read = ReadMailAsAReader(mail.File);
  // An entry without a name reads as a blank followed by the address, hence the leading blanks.
  EXPECT_EQ(read.To, " <ann@zolt.test> | Smith; Bob <bob@zolt.test> |  <carl@zolt.test>");
  EXPECT_EQ(read.Cc, " <dan@zolt.test> |  <eve@zolt.test>");
}

TEST_F(SMTPSink, FortyRecipientsWithTheirNamesReachTheRelayOnFoldedLines) {
  std::string list;
  // The brackets are written as entities because the list becomes part of an XML document. The
  // accented names grow when encoded, so the header is far too long for one line.
  for (int i = 0; i < 40; ++i)
    list += std::string(i ? ", " : "") + "Cl\xC3\xA9ment n\xC2\xB0" + std::to_string(i) +
            " &lt;client" + std::to_string(i) + "@zolt.test&gt;";
  Prepare(Mail("<FromAddress>shop@zolt.test</FromAddress><ToList>" + list +
               "</ToList><Subject>{$Marker}</Subject><Body>Offre : 9 990 \xe2\x82\xac</Body>"));
  Context().SetValue("Marker", marker);
  Run();
  const StoredMail mail = Stored(marker);
  ASSERT_FALSE(mail.Data.empty());
  // The sender and 40 recipients.
  EXPECT_EQ(mail.Envelope.size(), 41u);
  const ReadMail read = ReadMailAsAReader(mail.File);
  ASSERT_EQ(read.Failure, "");
  // Looks for the last recipient, as a list cut short would lose its end first. The literal is
  // split after the degree sign because a hex escape would otherwise take the digits 39 as its
  // own.
  EXPECT_NE(read.To.find("Cl\xC3\xA9ment n\xC2\xB0"
                         "39 <client39@zolt.test>"),
            std::string::npos)
      << read.To;
}

TEST_F(SMTPSink, AUserNameThatNoLoginCheckedNeverBecomesTheSender) {
  struct {
    const char* Name;
    const char* Configured;
    const char* Sender;
  } const cases[] = {
      {"TheConfiguredSender", "boutique@zolt.test", "boutique@zolt.test"},
      {"NoSenderAtAll", "", "<>"},  // the null sender, as the sink records it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new marker for each case, or the second search could find the mail of the first.
    marker = UniqueMarker();
    application.app.InitParams->SetValue("SMTP_FromAddress", c.Configured);
    Prepare(
        Mail("<ToAddress>ann@zolt.test</ToAddress><Subject>{$Marker}</Subject>"
             "<Body>Commande validée : 25 €</Body>"));
    // A client's query string can carry ZOLT_UserName; only the authentication sets
    // ZOLT_Authenticated.
    Context().SetValue("ZOLT_UserName", "ceo@bank.test");
    Context().SetValue("Marker", marker);
    Run();
    const StoredMail mail = Stored(marker);
    ASSERT_FALSE(mail.Data.empty());
    EXPECT_EQ(mail.Envelope, (std::vector<std::string>{c.Sender, "ann@zolt.test"}));
    // The name must be missing from the headers too, not just from the envelope, since a reader
    // shows the From header.
    EXPECT_EQ(mail.Data.find("ceo@bank.test"), std::string::npos) << mail.Data;
  }
}

TEST_F(SMTPSink, FromNameDefaultsToTheUsersFullNameAndAttributesAreNotReadAtRunTime) {
  Prepare(
      Mail("<FromAddress>shop@zolt.test</FromAddress><ToList>ann@zolt.test</ToList>"
           "<Subject>{$Marker}</Subject>",
           "Subject=\"ignored\" ToAddress=\"ignored@zolt.test\""));
  Context().SetValue("ZOLT_UserFullName", "Shop Desk");
  Context().SetValue("Marker", marker);
  Run();
  const StoredMail mail = Stored(marker);
  ASSERT_FALSE(mail.Data.empty());
  // The mail was found through the marker in its subject, so the Subject attribute had no effect,
  // and the address in the ToAddress attribute is not in the envelope.
  EXPECT_EQ(mail.Envelope, (std::vector<std::string>{"shop@zolt.test", "ann@zolt.test"}));
  EXPECT_NE(mail.Data.find("From: \"Shop Desk\" <shop@zolt.test>\r\n"), std::string::npos);
}

TEST_F(SMTPSink, ASynchronousSendThatIsRefusedFailsTheRun) {
  Prepare(
      Mail("<FromAddress>shop@zolt.test</FromAddress><ToList>reject@zolt.test</ToList>"
           "<Probe Name=\"After\"/>"));
  // Without Threaded the server's refusal reaches the caller, with its reply code in the message.
  EXPECT_NE(FailureOf([&] { Run(); }).find("550"), std::string::npos);
  // The children run after the sending, so a failed mail keeps them from running at all.
  EXPECT_TRUE(ProbeRuns.empty());
}

TEST_F(SMTPSink, AThreadedRunReturnsAtOnceAndTheThreadDeliversWithTheElementsDirectMail) {
  // DirectMail "0" in the element wins over the settings' "1".
  application.app.InitParams->SetValue("SMTP_DirectMail", "1");
  Prepare(
      Mail("<DirectMail>0</DirectMail><FromAddress>shop@zolt.test</FromAddress>"
           "<ToAddress>ann@zolt.test</ToAddress><Subject>{$Marker}</Subject>"
           "<Probe Name=\"After\"/>",
           "Threaded=\"1\""));
  Context().SetValue("Marker", marker);
  Run();
  EXPECT_EQ(ProbeRuns, std::vector<std::string>{"After"});
  // The mail is sent on another thread, which has to end before the result is looked up. The probe
  // above had already run by then.
  ASSERT_TRUE(BackgroundCallsDone());
  EXPECT_EQ(Stored(marker).Envelope, (std::vector<std::string>{"shop@zolt.test", "ann@zolt.test"}));
}

// Needs no outside server: each test starts its own ScriptedSmtp and points the settings at it.
class SMTPScripted : public SMTPTest {};

TEST_F(SMTPScripted, KeepConnectionServesTwoRunsWithOneGreetingAndOneHelo) {
  ScriptedSmtp server({}, 2);
  Settings("127.0.0.1", server.Port());
  {
    // The gram lives in a block of its own so that its end, and with it the closing of the
    // connection, comes before the commands are compared.
    GramOwner kept;
    kept->Prepare(collection.get(),
                  Document(Mail("<KeepConnection>1</KeepConnection><FromAddress>a@zolt.test"
                                "</FromAddress><ToAddress>b@zolt.test</ToAddress>")));
    const IXMLCursor::Ref output = Document("<Output/>");
    kept->Process(output, output);
    kept->Process(output, output);
    EXPECT_EQ(server.Accepted(), 1);
  }  // the instruction goes with its gram and closes the kept connection
  const std::string once = "RSET\r\nMAIL FROM:<a@zolt.test>\r\nRCPT TO:<b@zolt.test>\r\nDATA\r\n";
  // One HELO and one QUIT enclose two complete messages. Each message begins with RSET, which
  // clears what an earlier one may have left on the connection.
  EXPECT_EQ(server.Received(), "HELO web.zolt.test\r\n" + once + once + "QUIT\r\n");
  EXPECT_EQ(server.Accepted(), 1);
}

// How often text holds part.
size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  // Moves on by one character after each match, so overlapping matches count too: "aa" is found
  // twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(SMTPScripted, AKeptConnectionTheRelayDroppedIsOpenedAgainAndTheRunDelivers) {
  ScriptedSmtp server({{"IDLE", "421 4.4.2 relais.zolt.test idle timeout, closing"}}, 3);
  Settings("127.0.0.1", server.Port());
  Prepare(
      Mail("<KeepConnection>1</KeepConnection><FromAddress>a@zolt.test</FromAddress>"
           "<ToAddress>b@zolt.test</ToAddress><Subject>Relev\xC3\xA9 : 12 \xE2\x82\xAC</Subject>"));
  for (int run = 0; run < 3; ++run) EXPECT_EQ(FailureOf([&] { Run(); }), "") << run;
  // The first run opens a connection and the server drops it while idle. The second and third runs
  // each find theirs gone and open another, which makes three.
  EXPECT_EQ(server.Accepted(), 3);
  // Once per run: reconnecting neither loses a message nor sends it twice.
  EXPECT_EQ(CountOf(server.Data(), "Subject: "), 3u);
}

TEST_F(SMTPScripted, AKeptConnectionWhoseSendFailedIsClosedAndTheNextRunOpensANewOne) {
  // The literal is split after the accented letter because the "e" that follows is a hex digit and
  // would be read as part of the escape.
  ScriptedSmtp server({{"RCPT", "451 4.3.0 r\xC3\xA9" "essayez plus tard"}}, 2);
  Settings("127.0.0.1", server.Port());
  Prepare(
      Mail("<KeepConnection>1</KeepConnection><FromAddress>a@zolt.test</FromAddress>"
           "<ToAddress>b@zolt.test</ToAddress>"));
  EXPECT_NE(FailureOf([&] { Run(); }), "");
  EXPECT_NE(FailureOf([&] { Run(); }), "");
  // A connection with a failed transaction is not reused even though KeepConnection is set, so the
  // second run needs another one.
  EXPECT_EQ(server.Accepted(), 2);
  // Refused with a reply: no second try on the run's own connection.
  EXPECT_EQ(CountOf(server.Received(), "MAIL FROM"), 2u);
  // The connection is closed properly after the refusal, with one QUIT for each run.
  EXPECT_EQ(CountOf(server.Received(), "QUIT"), 2u);
}

TEST_F(SMTPScripted, WithoutKeepConnectionEachRunHasItsOwnConnection) {
  ScriptedSmtp server({}, 2);
  Settings("127.0.0.1", server.Port());
  Prepare(Mail("<FromAddress>a@zolt.test</FromAddress><ToAddress>b@zolt.test</ToAddress>"));
  Run();
  Run();
  const std::string once =
      "HELO web.zolt.test\r\nRSET\r\nMAIL FROM:<a@zolt.test>\r\nRCPT TO:<b@zolt.test>\r\n"
      "DATA\r\nQUIT\r\n";
  // Compared with the kept connection, HELO and QUIT now appear in both runs, since nothing
  // carries over from one to the next.
  EXPECT_EQ(server.Received(), once + once);
  EXPECT_EQ(server.Accepted(), 2);
}

TEST_F(SMTPScripted, AThreadedRunWithoutARecipientFailsAndLeavesNoThread) {
  ScriptedSmtp server;
  Settings("127.0.0.1", server.Port());
  // A CcAddress alone does not satisfy the need for a recipient.
  Prepare(
      Mail("<FromAddress>a@zolt.test</FromAddress><CcAddress>c@zolt.test</CcAddress>"
           "<OnFailure>MailFailed</OnFailure>",
           "Threaded=\"1\""));
  // The check is made in the run itself, so the caller gets the error although the mail was meant
  // for a thread. The two counts below confirm that neither a thread nor a connection was started.
  EXPECT_NE(FailureOf([&] { Run(); }), "");
  EXPECT_EQ(threads.Count(), 0);
  EXPECT_EQ(server.Accepted(), 0);
}

}  // namespace
}  // namespace zolt::testsupport
