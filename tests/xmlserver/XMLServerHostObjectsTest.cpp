// What the server program's host gives every request, met in-process through its library: the
// XMPP server object that the Messenger instruction pushes to before it turns to MSN.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Source/Net/XMLMessenger.h"
#include "server/XMLServerStartUp.h"
#include "tests/Net/XmppTestSupport.h"
#include "tests/host/HttpClient.h"
#include "tests/support/TempFolder.h"

namespace zolt::xmlservertest {
namespace {

using hosttest::Encoded;
using hosttest::Fetch;
using hosttest::TReply;
using testsupport::XmppConnection;

// An application of one gram: a Messenger to amelie, with an MSN account whose notification
// server (a listener of the test's that never answers) the instruction connects to first.
void WriteChatApplication(const testsupport::TempFolder& folder, uint16_t msnPort) {
  testsupport::WriteFile(
      std::filesystem::path(folder.Path()) / "XMLServer.xml",
      "<XMLServer><Server><Port>0</Port></Server><InitParams>"
      "<Param><Name>IM_UserName</Name><Value>robot@zolt.test</Value></Param>"
      "<Param><Name>IM_Password</Name><Value>mot-de-passe</Value></Param>"
      "<Param><Name>IM_Host</Name><Value>127.0.0.1</Value></Param>"
      "<Param><Name>IM_Port</Name><Value>" +
          std::to_string(msnPort) +
          "</Value></Param></InitParams><XMLModules><XMLModule><Name>Chat</Name>"
          "<XMLPath>chat</XMLPath><Import><HRef>chat/Chat.XMLServices.xml</HRef>"
          "<NodePath>/XMLServices</NodePath></Import></XMLModule></XMLModules></XMLServer>");
  testsupport::WriteFile(std::filesystem::path(folder.Path()) / "chat/Chat.XMLServices.xml",
                         "<XMLServices><XMLService><Name>Push</Name><XMLGram>Push.xmlgram</XMLGram>"
                         "</XMLService></XMLServices>");
  testsupport::WriteFile(std::filesystem::path(folder.Path()) / "chat/Push.xmlgram",
                         "<XMLGram><Messenger Name=\"Page\"><ToAddress>amelie@zolt.test</ToAddress>"
                         "<Body>{$Texte}</Body></Messenger></XMLGram>");
}

TEST(XMLServerHostObjects, MessengerPushesToAConnectionOfTheHostsXMPPServer) {
  uint16_t msnPort = 0;
  const int msn = testsupport::BoundLoopbackSocket(SOCK_STREAM, msnPort);
  ::listen(msn, 1);
  testsupport::TempFolder folder;
  WriteChatApplication(folder, msnPort);
  XMLServer::TXMLServerHost host(ZOLT_XMLSERVER_PROGRAM,
                                 (std::filesystem::path(folder.Path()) / "XMLServer.xml").string());
  host.Start();
  // The test plays the part of whoever accepts XMPP clients.
  host.XMPPServer().JID = "robot@zolt.test";
  XmppConnection amelie("amelie@zolt.test/web", "web", 1, "amelie");
  host.XMPPServer().AddClient(amelie.socket.get());

  const TReply page = Fetch("http://127.0.0.1:" + std::to_string(host.Port()) +
                            "/Push?Texte=" + Encoded("Révision à 150 € prête"));
  EXPECT_EQ(page.status, 200) << page.body;
  const std::string stanza = amelie.Received();
  EXPECT_NE(stanza.find("<message from='robot@zolt.test' to='amelie@zolt.test/web' type='chat'>"),
            std::string::npos)
      << stanza;
  EXPECT_NE(stanza.find("<body>Révision à 150 € prête</body>"), std::string::npos) << stanza;

  host.XMPPServer().RemoveClient(amelie.socket.get());
  host.Stop();
  XMLMessenger::ReleaseMessenger();
  ::close(msn);
}

}  // namespace
}  // namespace zolt::xmlservertest
