/*
 * Checks what TXMLSMTP puts on the wire and what it leaves in its Headers when a step goes wrong.
 * A fixture fills in a deliverable message, a test changes what it is about, calls Send, and
 * compares the bytes the peer received with the expected dialogue. FailureOf turns a thrown error
 * into text, empty when Send returns normally, so failures are read as strings next to the X-Error
 * values. The first part talks to a scripted peer whose replies can be replaced per command. The
 * last part talks to mail sinks whose ports and directories come from environment variables, and
 * finds its own mail there by a marker in the subject.
 */
#include "Source/Net/XMLSMTP.h"

#include <gtest/gtest.h>

#include "Source/Net/XMLSMTPDate.h"
#include "tests/Net/SmtpTestSupport.h"
#include "tests/support/FailureOf.h"
#include "tests/support/MailReader.h"

namespace zolt {
namespace {

using testsupport::FailureOf;
using testsupport::NetTrace;
using testsupport::ScriptedSmtp;

// A message to the scripted peer, stamped 5 January 2004 14:03:09 in Paris.
class SmtpClient : public ::testing::Test {
 protected:
  // The client keeps pointers to the fixture's clock and zone, so it must not outlive the fixture;
  // clients local to a test body meet this. AddTo appends, so a test wanting other recipients
  // clears ToList first. The body has a bare line feed on purpose, to show up as CR LF on the
  // wire.
  void Prepare(TXMLSMTP& smtp, const std::string& port) {
    smtp.RemoteHost = "127.0.0.1";
    smtp.RemotePort = port;
    smtp.Timeout = 2000;
    smtp.HeloName = "client.zolt.test";
    smtp.FromAddress = "sender@zolt.test";
    smtp.FromName = "Sender";
    smtp.AddTo("to@zolt.test", "To Person");
    smtp.Subject = "Hello";
    smtp.Body = "Line one\nLine two";
    smtp.WallClock = &clock_;
    smtp.Zone = &zone_;
  }
  // A user name and password make the client open with EHLO and try AUTH LOGIN; without them it
  // opens with HELO.
  static void WithLogin(TXMLSMTP& smtp) {
    smtp.UserName = "user";
    smtp.Password = "secret";
  }
  // The clock holds the local time of zone_, not UTC: 14:03:09 appears unshifted in the Date
  // header, followed by +0100.
  platform::os::ManualClock clock_{platform::os::EncodeDateTime({2004, 1, 5, 14, 3, 9, 0})};
  platform::os::TimeZone zone_ = platform::os::TimeZone::Load("Europe/Paris");
};

TEST_F(SmtpClient, ADeliveryWalksTheDialogueAndWritesTheHeaderBlock) {
  ScriptedSmtp server;
  TXMLSMTP smtp;
  Prepare(smtp, server.Port());
  smtp.AddCc("cc@zolt.test", "");
  // List entries have the form address=name. The name must show up neither in the RCPT command
  // nor, as this is a Bcc, in the headers.
  smtp.BccList.Add("bcc@zolt.test=Hidden");
  smtp.ContentType = "text/plain; charset=utf-8";
  smtp.Headers.SetValues("X-Campaign", "spring");
  // Unlike X-Campaign, this value must stay out of the message, although both are set in the same
  // list.
  smtp.Headers.SetValues("X-MaxRetries", "3");
  smtp.Send();
  // The whole dialogue is compared, so order counts: RSET precedes MAIL, and recipients follow as
  // To, Cc, Bcc.
  EXPECT_EQ(server.Received(),
            "HELO client.zolt.test\r\nRSET\r\nMAIL FROM:<sender@zolt.test>\r\n"
            "RCPT TO:<to@zolt.test>\r\nRCPT TO:<cc@zolt.test>\r\nRCPT TO:<bcc@zolt.test>\r\n"
            "DATA\r\nQUIT\r\n");
  // Being an exact comparison, this also proves that there is no Bcc line. A recipient without a
  // name is written bare, and the body's last line gets its CR LF before the closing point.
  EXPECT_EQ(server.Data(),
            "From: \"Sender\" <sender@zolt.test>\r\n"
            "Subject: Hello\r\n"
            "To: \"To Person\" <to@zolt.test>\r\n"
            "Cc: cc@zolt.test\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Date: Mon, 5 Jan 2004 14:03:09 +0100\r\n"
            "X-Campaign: spring\r\n"
            "X-RemoteHost: 127.0.0.1\r\n"
            "\r\n"
            "Line one\r\nLine two\r\n"
            ".\r\n");
  // Send opened this connection itself, so it also closes it.
  EXPECT_FALSE(smtp.Connected());
}

TEST_F(SmtpClient, WithoutAHeloNameTheMachinesNameIsSent) {
  ScriptedSmtp server;
  TXMLSMTP smtp;
  Prepare(smtp, server.Port());
  smtp.HeloName.clear();
  smtp.Send();
  // Cuts the dialogue at its first CR LF, which leaves the greeting line alone.
  EXPECT_EQ(server.Received().substr(0, server.Received().find("\r\n")),
            "HELO " + XMLSocket::LocalHostName());
}

TEST_F(SmtpClient, AConnectionTheCallerOpenedStaysOpen) {
  ScriptedSmtp server;
  TXMLSMTP smtp;
  Prepare(smtp, server.Port());
  // An explicit Connect makes the caller the owner of the connection, so Send leaves it open until
  // Disconnect.
  smtp.Connect();
  smtp.Send();
  EXPECT_TRUE(smtp.Connected());
  // Clear empties the message between two sends but must leave the connection alone; the single
  // accepted connection below confirms it.
  smtp.Clear();
  smtp.FromAddress = "second@zolt.test";
  smtp.AddTo("to@zolt.test", "");
  smtp.Send();
  smtp.Disconnect();
  EXPECT_EQ(server.Accepted(), 1);
  EXPECT_NE(server.Received().find("MAIL FROM:<second@zolt.test>"), std::string::npos);
}

TEST_F(SmtpClient, BodyLinesStartingWithAPointGetAnotherOne) {
  ScriptedSmtp server;
  TXMLSMTP smtp;
  Prepare(smtp, server.Port());
  // CR LF, a lone CR and a lone LF each end a line, giving four lines: ".", "..two", "three" and
  // ".". Those with a leading point get one more, so "..two" leaves as "...two". Without this the
  // server would take the first line for the end of the message.
  smtp.Body = ".\r\n..two\rthree\n.";
  // With false the header block is left out, so the data starts at the first body line.
  smtp.Send2(false);
  EXPECT_EQ(server.Data(), "..\r\n...two\r\nthree\r\n..\r\n.\r\n");
}

TEST_F(SmtpClient, TheBodyGoesInTheCharsetOfItsContentType) {
  const struct {
    const char* ContentType;
    // Bodies are given in UTF-8. C3 A9 becomes the single byte E9 when no content type is set,
    // stays as it is for UTF-8 even with the charset in quotes, and becomes E9 again for
    // ISO-8859-15.
    const char* Wire;
  } cases[] = {{"", "caf\xE9\r\n.\r\n"},
               {"text/plain; charset=\"UTF-8\"", "caf\xC3\xA9\r\n.\r\n"},
               {"text/plain; charset=ISO-8859-15", "caf\xE9 \xA4\r\n.\r\n"}};
  for (const auto& c : cases) {
    ScriptedSmtp server;
    TXMLSMTP smtp;
    Prepare(smtp, server.Port());
    smtp.ContentType = c.ContentType;
    // Only the ISO-8859-15 case has a euro sign. Its byte A4 tells that charset from ISO-8859-1,
    // which has no euro sign.
    smtp.Body = std::string(c.ContentType).find("8859") != std::string::npos
                    ? "caf\xC3\xA9 \xE2\x82\xAC"
                    : "caf\xC3\xA9";
    smtp.Send2(false);
    EXPECT_EQ(server.Data(), c.Wire) << c.ContentType;
  }
}

// Since list entries join address and name with an equals sign, the cut has to fall after the at
// sign. For the Bcc entry, cutting at the first equals sign would leave "bounce-ren", and cutting
// at the last would pull part of the name into the address.
TEST_F(SmtpClient, AnAddressWhoseLocalPartHoldsAnEqualsSignKeepsIt) {
  ScriptedSmtp server;
  TXMLSMTP smtp;
  Prepare(smtp, server.Port());
  smtp.ToList.Clear();
  smtp.AddTo("jean=dupont@zolt.test", "Jean");
  smtp.AddCc("SRS0=Hx4f=Q2=zolt.test=rene@relais.zolt.test", "");
  smtp.BccList.Add("bounce-ren=zolt.test@liste.zolt.test=Ren\xC3\xA9 = Compta");
  smtp.Send();
  // The three commands are searched as one block, so they must also follow each other directly.
  EXPECT_NE(server.Received().find("RCPT TO:<jean=dupont@zolt.test>\r\n"
                                   "RCPT TO:<SRS0=Hx4f=Q2=zolt.test=rene@relais.zolt.test>\r\n"
                                   "RCPT TO:<bounce-ren=zolt.test@liste.zolt.test>\r\n"),
            std::string::npos)
      << server.Received();
  const std::string data = server.Data();
  EXPECT_NE(data.find("To: \"Jean\" <jean=dupont@zolt.test>\r\n"), std::string::npos) << data;
  EXPECT_NE(data.find("Cc: SRS0=Hx4f=Q2=zolt.test=rene@relais.zolt.test\r\n"), std::string::npos)
      << data;
}

TEST_F(SmtpClient, TheDateHeaderCarriesTheZonesOffsetAtThatTime) {
  // The same zone gives +0100 in January and +0200 in July, so the offset must be looked up for
  // the date being written. The day has no leading zero, the hour does.
  EXPECT_EQ(XMLSMTP::MailDate(platform::os::EncodeDateTime({2004, 1, 5, 14, 3, 9, 0}), zone_),
            "Mon, 5 Jan 2004 14:03:09 +0100");
  EXPECT_EQ(XMLSMTP::MailDate(platform::os::EncodeDateTime({2004, 7, 5, 9, 0, 0, 0}), zone_),
            "Mon, 5 Jul 2004 09:00:00 +0200");
  const platform::os::TimeZone newYork = platform::os::TimeZone::Load("America/New_York");
  EXPECT_EQ(XMLSMTP::MailDate(platform::os::EncodeDateTime({2025, 12, 31, 23, 59, 59, 0}), newYork),
            "Wed, 31 Dec 2025 23:59:59 -0500");
  const platform::os::TimeZone kolkata = platform::os::TimeZone::Load("Asia/Kolkata");
  // A half-hour zone checks the minutes of the offset, which whole-hour zones leave at 00.
  EXPECT_EQ(XMLSMTP::TimeZoneText(platform::os::EncodeDateTime({2004, 1, 5, 0, 0, 0, 0}), kolkata),
            "+0530");
  const platform::os::TimeZone utc = platform::os::TimeZone::Load("UTC");
  // A zero offset is written with a plus sign.
  EXPECT_EQ(XMLSMTP::TimeZoneText(platform::os::EncodeDateTime({2004, 1, 5, 0, 0, 0, 0}), utc),
            "+0000");
}

// ---- failed steps -------------------------------------------------------------------------------

struct StepCase {
  // Becomes part of the test's name, so it must be unique and made of letters, digits or
  // underscores.
  const char* Name;
  const char* Command;  // whose reply is replaced
  // Must start with a three-digit code and a separator, because the test cuts the code from
  // position 0 and some text from position 4.
  const char* Reply;
  const char* Context;
  const char* Code;
  // The first digit of the code: 4 for a transient failure, 5 for a permanent one.
  const char* Level;
};

// Uses WithParamInterface because the fixture already derives from Test; TestWithParam would bring
// in that base a second time.
class SmtpClientStep : public SmtpClient, public ::testing::WithParamInterface<StepCase> {};

TEST_P(SmtpClientStep, AFailedStepLeavesItsResultInTheHeaders) {
  const StepCase& c = GetParam();
  // Replaces the reply to one command only; the steps before it must succeed for the dialogue to
  // get that far.
  ScriptedSmtp server(testsupport::Replies{{c.Command, c.Reply}});
  TXMLSMTP smtp;
  Prepare(smtp, server.Port());
  const std::string failure = FailureOf([&] { smtp.Send(); });
  EXPECT_NE(failure, "");
  EXPECT_EQ(smtp.Headers.Values("X-ErrorContext"), c.Context);
  EXPECT_EQ(smtp.Headers.Values("X-ErrorCode"), c.Code);
  EXPECT_EQ(smtp.Headers.Values("X-ErrorLevel"), c.Level);
  EXPECT_EQ(smtp.Headers.Values("X-ErrorLevelRetry"), c.Level);
  EXPECT_EQ(smtp.Headers.Values("X-RemoteHost"), "127.0.0.1");
  // The reply is kept on one line, whatever its lines were.
  const std::string message = smtp.Headers.Values("X-ErrorMessage");
  EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos);
  // Takes six characters after the code and separator: "550-no such user" gives "no suc".
  EXPECT_NE(message.find(std::string(c.Reply).substr(4, 6)), std::string::npos) << message;
  // A permanent failure raises itself; a transient one ends the relay's only try.
  if (std::string(c.Level) == "5")
    EXPECT_NE(failure.find(std::string(c.Reply).substr(0, 3)), std::string::npos) << failure;
  else
    EXPECT_EQ(failure, "TXMLSMTP.Send - sender@zolt.test -> to@zolt.test Unsuccessfull");
  // A failed attempt closes the connection too.
  EXPECT_FALSE(smtp.Connected());
}

// GREETING is no command but stands for the server's opening line, and "." for the reply to the
// end of the data. The multi-line case has a line break in its reply, which the one-line check on
// X-ErrorMessage needs to prove anything.
INSTANTIATE_TEST_SUITE_P(
    Steps, SmtpClientStep,
    ::testing::Values(
        StepCase{"Greeting", "GREETING", "554 no service here", "CONNECT_FAILED", "554", "5"},
        StepCase{"Helo", "HELO", "501 bad helo name", "HELO_FAILED", "501", "5"},
        StepCase{"MailFrom", "MAIL", "553 sender refused", "MAIL_REJECTED", "553", "5"},
        StepCase{"RcptTransient", "RCPT", "451 try later", "RCPT_REJECTED", "451", "4"},
        StepCase{"RcptMultiLine", "RCPT", "550-no such user\r\n550 really none", "RCPT_REJECTED",
                 "550", "5"},
        StepCase{"Data", "DATA", "452 no room for data", "DATA_FAILED", "452", "4"},
        StepCase{"End", ".", "554 message refused", "END_FAILED", "554", "5"}),
    [](const ::testing::TestParamInfo<StepCase>& info) { return info.param.Name; });

TEST_F(SmtpClient, ARefusedConnectionIsATransientFailure) {
  uint16_t port = 0;
  // The socket is bound without accepting connections, and stays open during the test so that no
  // other process can take the port and answer.
  const int bound = testsupport::BoundLoopbackSocket(SOCK_STREAM, port);
  TXMLSMTP smtp;
  Prepare(smtp, std::to_string(port));
  EXPECT_EQ(FailureOf([&] { smtp.Send(); }),
            "TXMLSMTP.Send - sender@zolt.test -> to@zolt.test Unsuccessfull");
  EXPECT_EQ(smtp.Headers.Values("X-ErrorContext"), "CONNECT_FAILED");
  // No server replied, so the client supplies a code of its own. Its leading 4 puts the failure on
  // the transient path, hence the "Unsuccessfull" text.
  EXPECT_EQ(smtp.Headers.Values("X-ErrorCode"), "400");
  EXPECT_EQ(smtp.Headers.Values("X-ErrorMessage"), "WSAECONNREFUSED");
  ::close(bound);
}

TEST_F(SmtpClient, ARefusedFinalPointSayingCircularRelayingCountsAsDelivered) {
  NetTrace trace;
  // The mixed case is deliberate: the traced pattern is in lower case, so matching must ignore
  // case.
  ScriptedSmtp server(testsupport::Replies{{".", "554 5.4.6 Circular RELAYING detected"}});
  TXMLSMTP smtp;
  Prepare(smtp, server.Port());
  EXPECT_EQ(FailureOf([&] { smtp.Send(); }), "");
  // Send returns normally, yet the refused step stays recorded in the headers.
  EXPECT_EQ(smtp.Headers.Values("X-ErrorContext"), "END_FAILED");
  EXPECT_TRUE(trace.Has("\"circular relaying detected\" pattern found in exception message"));
}

struct UnsendableCase {
  const char* Name;
  // Runs after Prepare, so it damages one value of a message that could otherwise be sent.
  std::function<void(TXMLSMTP&)> Spoil;
  const char* Context;
  // Has to be a piece that would show up if the value were sent, or its absence proves nothing.
  const char* NotSent;  // what must not reach the server
};

// A line break would start a command or header of its own; an address outside ASCII would go
// out as bytes that nobody reads alike.
class SmtpClientUnsendable : public SmtpClient,
                             public ::testing::WithParamInterface<UnsendableCase> {};

TEST_P(SmtpClientUnsendable, AValueItsLineCannotCarryIsRefusedBeforeAnyOfItIsSent) {
  ScriptedSmtp server;
  TXMLSMTP smtp;
  Prepare(smtp, server.Port());
  GetParam().Spoil(smtp);
  EXPECT_NE(FailureOf([&] { smtp.Send(); }), "");
  EXPECT_EQ(smtp.Headers.Values("X-ErrorContext"), GetParam().Context);
  EXPECT_EQ(smtp.Headers.Values("X-ErrorLevel"), "5");
  // The client refuses the value itself, so there is no reply code, but the level is still that of
  // a permanent failure.
  EXPECT_EQ(smtp.Headers.Values("X-ErrorCode"), "");
  EXPECT_EQ((server.Received() + server.Data()).find(GetParam().NotSent), std::string::npos);
}

// The context names the step that would have used the value. Some cases use a lone LF instead of
// CR LF, as either can break a line. The accented cases look for "ne@accent", the plain ASCII
// tail, which would be found whatever bytes the accents were turned into.
INSTANTIATE_TEST_SUITE_P(
    Values, SmtpClientUnsendable,
    ::testing::Values(
        UnsendableCase{"HeloName", [](TXMLSMTP& s) { s.HeloName = "x\r\nMAIL FROM:<evil>"; },
                       "HELO_FAILED", "evil"},
        UnsendableCase{"FromAddress",
                       [](TXMLSMTP& s) { s.FromAddress = "a@zolt.test>\r\nRCPT TO:<evil"; },
                       "MAIL_REJECTED", "evil"},
        UnsendableCase{"Recipient", [](TXMLSMTP& s) { s.BccList.Add("b@zolt.test>\nDATA\nevil="); },
                       "RCPT_REJECTED", "evil"},
        UnsendableCase{"Subject", [](TXMLSMTP& s) { s.Subject = "Hi\r\nBcc: evil@zolt.test"; },
                       "HEADER_FAILED", "evil"},
        UnsendableCase{"HeaderValue",
                       [](TXMLSMTP& s) { s.Headers.SetValues("X-Note", "a\nevil: 1"); },
                       "HEADER_FAILED", "evil"},
        UnsendableCase{"AccentedFromAddress",
                       [](TXMLSMTP& s) { s.FromAddress = "h\xC3\xA9l\xC3\xA8ne@accent.test"; },
                       "MAIL_REJECTED", "ne@accent"},
        UnsendableCase{"AccentedRecipient",
                       [](TXMLSMTP& s) { s.AddCc("h\xC3\xA9l\xC3\xA8ne@accent.test", ""); },
                       "RCPT_REJECTED", "ne@accent"}),
    [](const ::testing::TestParamInfo<UnsendableCase>& info) { return info.param.Name; });

TEST_F(SmtpClient, AFailedAttemptsValuesAreCarriedByTheNextAttemptsMessage) {
  // The relay refuses the first time; the second message carries what the first left.
  ScriptedSmtp refusing(testsupport::Replies{{"RCPT", "451-greylisted\r\n451 come back later"}});
  TXMLSMTP smtp;
  Prepare(smtp, refusing.Port());
  EXPECT_NE(FailureOf([&] { smtp.Send(); }), "");
  ScriptedSmtp accepting;
  // Only the port changes; the message and the error values of the first attempt stay in the
  // client.
  smtp.RemotePort = accepting.Port();
  smtp.Send();
  EXPECT_NE(accepting.Data().find("X-ErrorCode: 451\r\n"), std::string::npos);
  // The line break inside the two-line reply has become one space, which lets it fit in a single
  // header.
  EXPECT_NE(accepting.Data().find("X-ErrorMessage: 451-greylisted 451 come back later\r\n"),
            std::string::npos)
      << accepting.Data();
  // The context, unlike the code and message, does not go out with the mail.
  EXPECT_EQ(accepting.Data().find("X-ErrorContext"), std::string::npos);
}

TEST_F(SmtpClient, CredentialsAreNeverSentWithoutTls) {
  // The reply offers AUTH LOGIN but no STARTTLS, so the only thing stopping the login is the
  // client's own refusal.
  ScriptedSmtp server(testsupport::Replies{{"EHLO", "250-fake.zolt.test\r\n250 AUTH LOGIN"}});
  TXMLSMTP smtp;
  Prepare(smtp, server.Port());
  WithLogin(smtp);
  EXPECT_NE(FailureOf([&] { smtp.Send(); }).find("AUTH LOGIN refused: the server offers no TLS"),
            std::string::npos);
  EXPECT_EQ(smtp.Headers.Values("X-ErrorContext"), "LOGIN_REJECTED");
  EXPECT_EQ(smtp.Headers.Values("X-ErrorLevel"), "5");
  EXPECT_EQ(server.Received().find("AUTH"), std::string::npos);
  // rfind from position 0 tests whether the dialogue starts with this line.
  EXPECT_EQ(server.Received().rfind("EHLO client.zolt.test\r\n", 0), 0u);
}

TEST_F(SmtpClient, AServerWithoutExtensionsIsGreetedWithHelo) {
  ScriptedSmtp server(testsupport::Replies{{"EHLO", "502 what?"}});
  TXMLSMTP smtp;
  Prepare(smtp, server.Port());
  WithLogin(smtp);
  // Lets the client go past the TLS refusal, so that the dialogue reaches AUTH after the fallback
  // to HELO.
  smtp.AllowPlainAuth = true;
  EXPECT_NE(FailureOf([&] { smtp.Send(); }), "");  // the fake knows no AUTH LOGIN
  // 54 characters are two greetings of 23, RSET with its line end at 6, and the first two letters
  // of AUTH.
  EXPECT_EQ(server.Received().substr(0, 54),
            "EHLO client.zolt.test\r\nHELO client.zolt.test\r\nRSET\r\nAU");
}

// ---- the loopback sinks -------------------------------------------------------------------------

class SmtpRelay : public SmtpClient {
 protected:
  void SetUp() override { ZOLT_REQUIRE_SMTP(); }
  testsupport::NeedsServer needs_{testsupport::Server::Smtp};
  // Takes the name of the environment variable that holds the port, not the port. The recipient
  // from Prepare is replaced, and the marker becomes the subject by which FindMail picks out the
  // message.
  void PrepareFor(TXMLSMTP& smtp, const char* portVariable, const std::string& to) {
    Prepare(smtp, testsupport::Env(portVariable));
    smtp.ToList.Clear();
    smtp.AddTo(to, "");
    smtp.Subject = marker_;
  }
  // GoogleTest builds a new fixture for each test, so each one asks for its own marker.
  std::string marker_ = testsupport::UniqueMarker();
};

TEST_F(SmtpRelay, ThePlainSinkStoresTheMessage) {
  TXMLSMTP smtp;
  PrepareFor(smtp, "ZOLT_SMTP_PORT", "someone@zolt.test");
  smtp.Body = ".starts with a point\r\n.";
  smtp.Send();
  const testsupport::StoredMail mail =
      testsupport::FindMail(testsupport::Env("ZOLT_SMTP_DIR"), marker_);
  ASSERT_FALSE(mail.Data.empty());
  EXPECT_EQ(mail.Envelope, (std::vector<std::string>{"sender@zolt.test", "someone@zolt.test"}));
  EXPECT_NE(mail.Data.find("Subject: " + marker_ + "\r\n"), std::string::npos);
  // The points added for the transfer are gone again in the stored mail: both lines have just the
  // one they were given.
  EXPECT_NE(mail.Data.find("\r\n\r\n.starts with a point\r\n.\r\n"), std::string::npos);
}

TEST_F(SmtpRelay, ARecipientWithAnEqualsSignReachesItsOwnMailboxUnderItsName) {
  TXMLSMTP smtp;
  PrepareFor(smtp, "ZOLT_SMTP_PORT", "jean=dupont@zolt.test");
  // PrepareFor has already added this address without a name; keeping it would list the recipient
  // twice.
  smtp.ToList.Clear();
  smtp.AddTo("jean=dupont@zolt.test", "Jean Dupr\xC3\xA9");
  smtp.Body = "Facture de 12 \xE2\x82\xAC";
  smtp.Send();
  const testsupport::StoredMail stored =
      testsupport::FindMail(testsupport::Env("ZOLT_SMTP_DIR"), marker_);
  ASSERT_FALSE(stored.File.empty());
  EXPECT_EQ(stored.Envelope,
            (std::vector<std::string>{"sender@zolt.test", "jean=dupont@zolt.test"}));
  const testsupport::ReadMail mail = testsupport::ReadMailAsAReader(stored.File);
  ASSERT_EQ(mail.Failure, "");
  // The header is compared as a mail reader shows it, so the accent must survive being encoded and
  // decoded.
  EXPECT_EQ(mail.To, "Jean Dupr\xC3\xA9 <jean=dupont@zolt.test>");
}

TEST_F(SmtpRelay, CredentialsGoOverStartTlsWithAVerifiedCertificate) {
  NetTrace trace;
  TXMLSMTP smtp;
  PrepareFor(smtp, "ZOLT_SMTP_TLS_PORT", "someone@zolt.test");
  smtp.UserName = testsupport::Env("ZOLT_SMTP_USER");
  smtp.Password = testsupport::Env("ZOLT_SMTP_PASSWORD");
  // Makes the sink's certificate verifiable; without it the handshake fails, as a later test
  // shows.
  smtp.CAFile = testsupport::Env("ZOLT_TESTCA_CERT");
  smtp.Send();
  EXPECT_FALSE(testsupport::FindMail(testsupport::Env("ZOLT_SMTP_TLS_DIR"), marker_).Data.empty());
  // The password, as text or as sent, reaches no trace line.
  const std::string all = trace.AllText();
  EXPECT_EQ(all.find(smtp.Password), std::string::npos);
  // This literal has to follow the value of ZOLT_SMTP_PASSWORD; for another password its absence
  // would show nothing.
  EXPECT_EQ(all.find("em9jkSAlRFgeXOvjgxy="), std::string::npos);  // base64 of the password
  // Proves that the login was traced at all; an empty trace would satisfy the two checks above.
  EXPECT_NE(all.find("AUTH LOGIN"), std::string::npos);
}

TEST_F(SmtpRelay, AWrongPasswordIsRejected) {
  TXMLSMTP smtp;
  PrepareFor(smtp, "ZOLT_SMTP_TLS_PORT", "someone@zolt.test");
  smtp.UserName = testsupport::Env("ZOLT_SMTP_USER");
  smtp.Password = "wrong";
  // Needed so that the handshake succeeds and the failure comes from the login.
  smtp.CAFile = testsupport::Env("ZOLT_TESTCA_CERT");
  EXPECT_NE(FailureOf([&] { smtp.Send(); }).find("TXMLSMTP.Authenticate - \r\n535"),
            std::string::npos);
  EXPECT_EQ(smtp.Headers.Values("X-ErrorContext"), "LOGIN_REJECTED");
  EXPECT_EQ(smtp.Headers.Values("X-ErrorLevel"), "5");
}

TEST_F(SmtpRelay, AnUntrustedCertificateEndsTheAttempt) {
  TXMLSMTP smtp;
  PrepareFor(smtp, "ZOLT_SMTP_TLS_PORT", "someone@zolt.test");
  smtp.UserName = testsupport::Env("ZOLT_SMTP_USER");
  smtp.Password = testsupport::Env("ZOLT_SMTP_PASSWORD");
  EXPECT_NE(FailureOf([&] { smtp.Send(); }), "");  // the system knows no test CA
  // The handshake counts as part of connecting, so the context is not LOGIN_REJECTED even though
  // credentials are set.
  EXPECT_EQ(smtp.Headers.Values("X-ErrorContext"), "CONNECT_FAILED");
  EXPECT_NE(smtp.Headers.Values("X-ErrorMessage").find("TLS handshake with 127.0.0.1 failed"),
            std::string::npos);
  EXPECT_TRUE(testsupport::FindMail(testsupport::Env("ZOLT_SMTP_TLS_DIR"), marker_).Data.empty());
}

TEST_F(SmtpRelay, AuthWithoutTlsNeedsAllowPlainAuth) {
  TXMLSMTP smtp;
  PrepareFor(smtp, "ZOLT_SMTP_PLAINAUTH_PORT", "someone@zolt.test");
  smtp.UserName = testsupport::Env("ZOLT_SMTP_USER");
  smtp.Password = testsupport::Env("ZOLT_SMTP_PASSWORD");
  EXPECT_NE(FailureOf([&] { smtp.Send(); }).find("AUTH LOGIN refused: the server offers no TLS"),
            std::string::npos);
  EXPECT_EQ(smtp.Headers.Values("X-ErrorLevel"), "5");
  // The same client is used again, which also shows that a successful Send clears the error
  // context of the failed one.
  smtp.AllowPlainAuth = true;
  smtp.Send();
  EXPECT_TRUE(smtp.Headers.Values("X-ErrorContext").empty());
  EXPECT_FALSE(
      testsupport::FindMail(testsupport::Env("ZOLT_SMTP_PLAINAUTH_DIR"), marker_).Data.empty());
}

struct SinkCase {
  // Besides naming the test, "Circular" is compared in the test body, so renaming that case
  // changes the expected outcome.
  const char* Name;
  const char* From;
  const char* To;
  const char* Context;  // empty: delivered
  const char* Code;
  const char* Level;
};

class SmtpRelaySink : public SmtpRelay, public ::testing::WithParamInterface<SinkCase> {};

TEST_P(SmtpRelaySink, RepliesChosenByAddressGiveTheirResult) {
  const SinkCase& c = GetParam();
  TXMLSMTP smtp;
  PrepareFor(smtp, "ZOLT_SMTP_PORT", c.To);
  smtp.FromAddress = c.From;
  const std::string failure = FailureOf([&] { smtp.Send(); });
  EXPECT_EQ(smtp.Headers.Values("X-ErrorContext"), c.Context);
  EXPECT_EQ(smtp.Headers.Values("X-ErrorCode"), c.Code);
  EXPECT_EQ(smtp.Headers.Values("X-ErrorLevel"), c.Level);
  // The circular case is the one that records an error context while Send still returns normally.
  const bool delivered = std::string(c.Context).empty() || std::string(c.Name) == "Circular";
  EXPECT_EQ(failure.empty(), delivered) << failure;
}

// The sink picks its reply by sender or recipient address, so these addresses must match its
// configuration. EndRefused and Circular expect the same context, code and level; only whether
// Send fails tells them apart.
INSTANTIATE_TEST_SUITE_P(
    SmtpRelayReplies, SmtpRelaySink,
    ::testing::Values(
        SinkCase{"Accepted", "sender@zolt.test", "someone@zolt.test", "", "", ""},
        SinkCase{"SenderRefused", "refused@zolt.test", "someone@zolt.test", "MAIL_REJECTED", "553",
                 "5"},
        SinkCase{"RecipientLater", "sender@zolt.test", "tempfail@zolt.test", "RCPT_REJECTED", "451",
                 "4"},
        SinkCase{"RecipientUnknown", "sender@zolt.test", "reject@zolt.test", "RCPT_REJECTED", "550",
                 "5"},
        SinkCase{"DataRefused", "sender@zolt.test", "datafail@zolt.test", "DATA_FAILED", "451",
                 "4"},
        SinkCase{"EndRefused", "sender@zolt.test", "endfail@zolt.test", "END_FAILED", "554", "5"},
        SinkCase{"Circular", "sender@zolt.test", "circular@zolt.test", "END_FAILED", "554", "5"}),
    [](const ::testing::TestParamInfo<SinkCase>& info) { return info.param.Name; });

}  // namespace
}  // namespace zolt
