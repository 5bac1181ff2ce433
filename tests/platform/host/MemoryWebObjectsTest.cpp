/*
 * Checks the in-memory request and response objects through their public calls. A request is built
 * from a method, header fields and content, and gathers what is written to it; a response collects
 * headers and a body, then records what sending produced. Order matters for a response, since its
 * body is fixed at the first send.
 */
#include "platform/host/MemoryWebObjects.h"

#include <gtest/gtest.h>

#include <sstream>

namespace platform::host {
namespace {

using platform::automation::MakeRef;

TEST(MemoryWebRequest, FieldsMatchWithoutRegardToCaseAndWritesAccumulate) {
  auto request =
      MakeRef<TMemoryWebRequest>("HEAD",
                                 std::vector<std::pair<std::string, std::string>>{
                                     {"Accept-Encoding", "gzip"}, {"REMOTE_ADDR", "127.0.0.1"}},
                                 "a=1");
  EXPECT_EQ(request->Method(), "HEAD");
  EXPECT_EQ(request->GetFieldByName("accept-encoding"), "gzip");
  EXPECT_EQ(request->GetFieldByName("Remote_Addr"), "127.0.0.1");
  // An absent field reads as an empty string instead of failing.
  EXPECT_EQ(request->GetFieldByName("Referer"), "");
  EXPECT_EQ(request->Content(), "a=1");
  request->WriteString("one ");
  request->WriteString("two");
  EXPECT_EQ(request->Written(), "one two");
}

TEST(MemoryWebResponse, CustomHeadersAreReplacedAndRemovedByName) {
  auto response = MakeRef<TMemoryWebResponse>();
  response->SetCustomHeader("X-One", "1");
  response->SetCustomHeader("X-Two", "2");
  // Replacing under another spelling keeps the first spelling and its place, so X-One stays ahead
  // of X-Two.
  response->SetCustomHeader("x-one", "uno");
  EXPECT_EQ(response->CustomHeaders(),
            (std::vector<std::pair<std::string, std::string>>{{"X-One", "uno"}, {"X-Two", "2"}}));
  response->SetCustomHeader("X-ONE", "");
  // Removing a header that was never set changes nothing.
  response->SetCustomHeader("X-Absent", "");
  EXPECT_EQ(response->CustomHeaders(),
            (std::vector<std::pair<std::string, std::string>>{{"X-Two", "2"}}));
}

TEST(MemoryWebResponse, SendsOnceTheStreamFromItsPositionElseTheContent) {
  auto plain = MakeRef<TMemoryWebResponse>();
  plain->SetContent("body");
  EXPECT_FALSE(plain->Sent());
  plain->SendResponse();
  plain->SetContent("later");
  plain->SendResponse();
  EXPECT_TRUE(plain->Sent());
  EXPECT_EQ(plain->SentBody(), "body");
  // The second send is counted, yet the recorded body stays that of the first.
  EXPECT_EQ(plain->SendCount(), 2);

  auto streamed = MakeRef<TMemoryWebResponse>();
  auto stream = std::make_shared<std::istringstream>("skip:kept");
  // The prefix "skip:" is five characters, so sending starts at "kept".
  stream->seekg(5);
  streamed->SetContent("ignored");
  streamed->SetContentStream(stream);
  streamed->SendResponse();
  EXPECT_EQ(streamed->SentBody(), "kept");
}

TEST(MemoryWebResponse, RedirectSetsStatusAndLocationAndSends) {
  auto response = MakeRef<TMemoryWebResponse>();
  EXPECT_EQ(response->StatusCode(), 200);
  response->SendRedirect("/next?a=1");
  EXPECT_EQ(response->StatusCode(), 302);
  EXPECT_EQ(response->CustomHeader("location"), "/next?a=1");
  EXPECT_TRUE(response->Sent());
}

}  // namespace
}  // namespace platform::host
