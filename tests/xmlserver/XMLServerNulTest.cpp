// A raw NUL byte in a form's names or values, URL-encoded or multipart, is refused with 400
// through the server program before any action runs: the staff's note it carries is not stored,
// while the same note without it is.

#include <gtest/gtest.h>

#include <string>

#include "tests/host/HttpClient.h"
#include "tests/xmlserver/ExampleServer.h"
#include "tests/xmlserver/StaffSession.h"

namespace zolt::xmlservertest {
namespace {

using hosttest::TRawClient;
using namespace std::string_literals;

struct TNulCase {
  const char* name;
  std::string contentType, body;
  const char* place;  // as the refusal names it
};

std::string Multipart(const std::string& author, const std::string& name = "author") {
  return "--zolt\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\n17\r\n"
         "--zolt\r\nContent-Disposition: form-data; name=\"" +
         name + "\"\r\n\r\n" + author +
         "\r\n--zolt\r\nContent-Disposition: form-data; name=\"body\"\r\n\r\n"
         "Vendue 500 \xE2\x82\xAC\r\n--zolt--\r\n";
}

const TNulCase kCases[] = {
    {"UrlEncodedValue", "application/x-www-form-urlencoded",
     "id=17&author=Zo\0e&body=Vendue%20500%20%E2%82%AC"s, "a form value"},
    {"UrlEncodedName", "application/x-www-form-urlencoded",
     "id=17&auth\0or=Zo%C3%A9&body=Vendue%20500%20%E2%82%AC"s, "a form value"},
    {"MultipartValue", "multipart/form-data; boundary=zolt", Multipart("Zo\0e"s), "a form value"},
    {"MultipartName", "multipart/form-data; boundary=zolt", Multipart("Zoe", "auth\0or"s),
     "a form value"},
};

class XMLServerNul : public SharedServerTest<AddTheStaff>,
                     public ::testing::WithParamInterface<TNulCase> {};

// The answer to one raw request with the staff's session.
std::string Post(const ExampleServer& server, const TStaffSession& staff, const TNulCase& c) {
  TRawClient client(server.Port(), 60);
  client.Send("POST /AddNote HTTP/1.1\r\nHost: loopback\r\nConnection: close\r\nCookie: " +
              staff.Cookies() + "\r\nContent-Type: " + c.contentType +
              "\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body);
  std::string answer;
  client.ReadUntilClosed(answer);
  return answer;
}

TEST_P(XMLServerNul, IsRefusedBeforeAnyActionRuns) {
  const TNulCase& c = GetParam();
  const TStaffSession staff = LoggedInStaff(Server());
  const std::string answer = Post(Server(), staff, c);
  EXPECT_EQ(answer.rfind("HTTP/1.1 400", 0), 0u) << answer;
  const std::string text = "Bad Request: "s + c.place + " holds a NUL character";
  EXPECT_EQ(answer.substr(answer.size() - std::min(answer.size(), text.size())), text) << answer;
  EXPECT_EQ(Server().Query("SELECT COUNT(*) FROM notes WHERE vehicle_id = 17"), "0\n");

  // The same request without the NUL stores its note.
  TNulCase clean = c;
  std::erase(clean.body, '\0');
  const std::string stored = Post(Server(), staff, clean);
  EXPECT_EQ(stored.rfind("HTTP/1.1 200", 0), 0u) << stored;
  EXPECT_EQ(Server().Query("SELECT COUNT(*) FROM notes WHERE vehicle_id = 17"), "1\n");
  Server().Query("DELETE FROM notes WHERE vehicle_id = 17");
}

INSTANTIATE_TEST_SUITE_P(AnyValue, XMLServerNul, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zolt::xmlservertest
