// The chat push: sessions on loopback connections in a server object, stanzas read at the peer
// ends.

#include "Source/Net/XMLXMPP.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <memory>

#include "tests/Net/XmppTestSupport.h"
#include "tests/support/CaseName.h"

namespace zolt {
namespace {

using Connection = testsupport::XmppConnection;

// Builds the exact text expected at the peer. The arguments go in as they are, so callers pass
// body and html already escaped. The sender is fixed; XmppStanza replaces it afterwards.
std::string Stanza(const std::string& to, const std::string& body, const std::string& html) {
  return "<message from='bot@zolt.test' to='" + to +
         "' type='chat'><x xmlns='jabber:x:event'><composing/></x><body>" + body +
         "</body><html xmlns='http://jabber.org/protocol/xhtml-im'><body "
         "xmlns='http://www.w3.org/1999/xhtml'>" +
         html + "</body></html></message>";
}

class XmppPush : public ::testing::Test {
 protected:
  XmppPush() { server_.JID = "bot@zolt.test"; }
  // AddClient is given plain pointers; the sockets stay owned by the Connection objects of each
  // test.
  TXMLXMPPServer server_;
};

TEST_F(XmppPush, WithoutAClientListNothingIsFoundOrSent) {
  EXPECT_FALSE(server_.HasClientList());
  EXPECT_FALSE(server_.SendChatMessage("ann@zolt.test", "bot@zolt.test", "x", "x"));
  EXPECT_EQ(server_.GetSocketFromUserID("ann"), nullptr);
  EXPECT_EQ(server_.GetSessionFromUserID("ann"), nullptr);
}

TEST_F(XmppPush, TwoResourcesOfAnUpperCaseRecipientGetAStanzaEach) {
  Connection home("ann@zolt.test/home", "home", 1, "ann");
  // Same address as home but another user id, so that the lookups below can tell the two
  // connections apart.
  Connection work("ann@zolt.test/work", "work", 1, "ann2");
  Connection other("bob@zolt.test/home", "home", 1, "bob");
  for (Connection* c : {&home, &work, &other}) server_.AddClient(c->socket.get());

  // The recipient is matched by bare address without regard to case, and each matching session
  // gets a copy addressed to its own full JID, in the session's spelling.
  EXPECT_TRUE(server_.SendChatMessage("ANN@Zolt.Test", "bot@zolt.test", "<b>Hi</b>", "Hi"));
  EXPECT_EQ(home.Received(), Stanza("ann@zolt.test/home", "Hi", "<b>Hi</b>"));
  EXPECT_EQ(work.Received(), Stanza("ann@zolt.test/work", "Hi", "<b>Hi</b>"));
  EXPECT_TRUE(other.NothingReceived());
  // LastWrite keeps only the first 128 characters of what was sent.
  EXPECT_EQ(home.session->LastWrite,
            Stanza("ann@zolt.test/home", "Hi", "<b>Hi</b>").substr(0, 128));
  EXPECT_GT(home.session->LastWriteTime, 0);

  EXPECT_EQ(server_.GetSocketFromUserID("ann2"), work.socket.get());
  EXPECT_EQ(server_.GetSessionFromUserID("bob"), other.session);
  EXPECT_EQ(server_.GetSessionFromUserID("ANN"), nullptr);  // user ids are case-sensitive
  server_.RemoveClient(work.socket.get());
  EXPECT_EQ(server_.GetSocketFromUserID("ann2"), nullptr);
}

TEST_F(XmppPush, AnUnavailableConnectionGetsNothing) {
  // Differs from the connections that do receive in its state, 2 where they have 1. With nobody
  // else at the address, the send reports false.
  Connection away("ann@zolt.test/home", "home", 2);
  server_.AddClient(away.socket.get());
  EXPECT_FALSE(server_.SendChatMessage("ann@zolt.test", "bot@zolt.test", "x", "x"));
  EXPECT_TRUE(away.NothingReceived());
}

struct StanzaCase {
  const char* name;
  const char* from;
  const char* html;
  const char* body;
  // The expected fields hold the text as it must appear on the wire, after escaping.
  const char* expectedFrom;
  const char* expectedHtml;
  const char* expectedBody;
};

// Takes server_ from XmppPush and adds only the parameter interface, since TestWithParam would
// bring in a second Test base.
class XmppStanza : public XmppPush, public ::testing::WithParamInterface<StanzaCase> {};

TEST_P(XmppStanza, NoTextChangesTheStanza) {
  const StanzaCase& c = GetParam();
  // Without a resource, the stanza is addressed to the bare JID.
  Connection ann("ann@zolt.test", "", 1);
  server_.AddClient(ann.socket.get());
  ASSERT_TRUE(server_.SendChatMessage("ann@zolt.test", c.from, c.html, c.body));
  std::string expected = Stanza("ann@zolt.test", c.expectedBody, c.expectedHtml);
  expected.replace(expected.find("bot@zolt.test"), 13, c.expectedFrom);
  EXPECT_EQ(ann.Received(), expected);
}

// HTML that does not parse, such as a closing tag nothing opened, is escaped whole and sent as
// text. HTML that can be read keeps its markup but is written anew: a bare & becomes &amp;, an
// existing &amp; is not escaped twice, &#233; turns into the letter and <br/> into a tag pair. In
// the last case "#13#10" is literal text, not control characters, and shrinks to "#13".
INSTANTIATE_TEST_SUITE_P(
    Cases, XmppStanza,
    ::testing::Values(
        StanzaCase{"LessThanAndAmpersandInThePlainBody", "bot@zolt.test", "a", "1 < 2 & 3 > 2",
                   "bot@zolt.test", "a", "1 &lt; 2 &amp; 3 &gt; 2"},
        StanzaCase{"HtmlClosingTheStanzaIsSentAsText", "bot@zolt.test",
                   "</body></html></message><message to='x'><body>y", "b", "bot@zolt.test",
                   "&lt;/body&gt;&lt;/html&gt;&lt;/message&gt;&lt;message to='x'&gt;&lt;body&gt;y",
                   "b"},
        StanzaCase{"HtmlWithABareAmpersandKeepsItsMarkup", "bot@zolt.test",
                   "<p>AT&T &amp; <i>co</i> &#233;</p> <br/>", "b", "bot@zolt.test",
                   "<p>AT&amp;T &amp; <i>co</i> \xC3\xA9</p> <br></br>", "b"},
        StanzaCase{"SenderQuotesAreEscaped", "x' to='evil@zolt.test", "a", "b",
                   "x&apos; to=&apos;evil@zolt.test", "a", "b"},
        StanzaCase{"Utf8Throughout", "bot@zolt.test", "\xC3\xA9", "caf\xC3\xA9 \xE2\x82\xAC",
                   "bot@zolt.test", "\xC3\xA9", "caf\xC3\xA9 \xE2\x82\xAC"},
        StanzaCase{"EscapedLineBreakShrinks", "bot@zolt.test", "a", "x#13#10y", "bot@zolt.test",
                   "a", "x#13y"}),
    testsupport::CaseName());

TEST(XmppText, BareAndFullAddresses) {
  // The cut is at the first slash, because a resource may contain slashes itself.
  EXPECT_EQ(XMLXMPP::BareJID("ann@zolt.test/home/x"), "ann@zolt.test");
  EXPECT_EQ(XMLXMPP::BareJID("ann@zolt.test"), "ann@zolt.test");
  // An old resource is dropped before the new one is added, so the two never pile up.
  EXPECT_EQ(XMLXMPP::FullJID("ann@zolt.test/old", "home"), "ann@zolt.test/home");
  EXPECT_EQ(XMLXMPP::FullJID("ann@zolt.test", ""), "ann@zolt.test");
  // Both kinds of quote are escaped, so the value fits an attribute delimited by either.
  EXPECT_EQ(XMLXMPP::EscapeAttribute("&<>'\""), "&amp;&lt;&gt;&apos;&quot;");
}

}  // namespace
}  // namespace zolt
