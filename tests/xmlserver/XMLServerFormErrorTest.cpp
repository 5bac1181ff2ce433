// The error page through the server program on loopback: a failing action leads the browser to
// FormError's page with the failure's message; when the supervisor is asked for, the page
// offers the login form, which posts back to the action that asked and opens it.

#include <gtest/gtest.h>

#include <string>

#include "tests/xmlserver/ConsoleServer.h"

namespace zolt::xmlservertest {
namespace {

// The value of attribute name of the first element that holds marker; empty when none.
std::string AttributeNear(const std::string& page, const std::string& marker,
                          const std::string& name) {
  const size_t at = page.find(marker);
  if (at == std::string::npos) return "";
  const size_t start = page.rfind('<', at);
  const size_t end = page.find('>', at);
  const std::string element = page.substr(start, end - start);
  const size_t value = element.find(name + "=\"");
  if (value == std::string::npos) return "";
  const size_t from = value + name.size() + 2;
  return element.substr(from, element.find('"', from) - from);
}

class ErrorPageThroughServer : public ConsoleServerTest {};

TEST_F(ErrorPageThroughServer, TheSupervisorIsAskedForAndTheFormOpensTheActionThatAsked) {
  TXMLHTTP anonymous;
  const std::string page = anonymous.Get(Url("ZOLT_ListThreads"));
  EXPECT_NE(page.find("ZOLT_ADM_AUTHENTIFICATION_REQUIRED"), std::string::npos) << page;
  EXPECT_NE(page.find("id=\"SupervisorLogin\""), std::string::npos) << page;
  EXPECT_NE(page.find("name=\"ZOLT_SupervisorPassword\""), std::string::npos) << page;
  EXPECT_EQ(page.find("<h2>Threads"), std::string::npos) << page;
  const std::string action = AttributeNear(page, "id=\"SupervisorLogin\"", "action");
  ASSERT_EQ(action, "/ZOLT_ListThreads") << page;

  // The browser sends the form where it says.
  TXMLHTTP login;
  login.FormFields.Add(std::string("ZOLT_SupervisorEmail=") + kEmail);
  login.FormFields.Add(std::string("ZOLT_SupervisorPassword=") + kPassword);
  const std::string threads = login.Post(server_->Url() + action.substr(1));
  EXPECT_NE(threads.find("<h2>Threads"), std::string::npos) << threads;
  // The server's own framework threads are listed.
  EXPECT_EQ(threads.find("<span id=\"Count\">0</span>"), std::string::npos) << threads;
  EXPECT_NE(threads.find("<th>Suspended</th>"), std::string::npos) << threads;
  EXPECT_FALSE(SetCookie(login, "ZOLT_SupervisorPassword").empty());
}

TEST_F(ErrorPageThroughServer, AnotherFailureShowsItsMessageWithoutTheLoginForm) {
  TXMLHTTP supervisor;
  supervisor.FormFields.Add(std::string("ZOLT_SupervisorEmail=") + kEmail);
  supervisor.FormFields.Add(std::string("ZOLT_SupervisorPassword=") + kPassword);
  supervisor.FormFields.Add("ZOLT_Pool=User");
  supervisor.FormFields.Add("XMLCollectionNo=99");
  const std::string page = supervisor.Post(Url("ZOLT_DumpRequest"));
  EXPECT_NE(page.find("Bad index for XMLCollection"), std::string::npos) << page;
  EXPECT_NE(page.find("id=\"ExceptionMessage\""), std::string::npos) << page;
  EXPECT_EQ(page.find("SupervisorLogin"), std::string::npos) << page;
}

}  // namespace
}  // namespace zolt::xmlservertest
