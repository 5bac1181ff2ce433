#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "Source/Core/Streams.h"
#include "Source/Core/XMLHTTP.h"
#include "tests/Core/ZlibReference.h"
#include "tests/support/CaseName.h"
#include "tests/support/LoopbackHttpServer.h"

namespace zolt {
namespace {

using testsupport::TLoopbackHttpServer;
using testsupport::TTestRequest;
using testsupport::TTestResponse;

std::string ErrorOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "<no error>";
}

// A client whose trace lines are collected as "level: text".
struct TTracedClient {
  TXMLHTTP http;
  std::vector<std::string> lines;
  TTracedClient() {
    for (auto [event, level] :
         {std::pair{&http.OnTraceError, "E"}, {&http.OnTraceInfo, "I"}, {&http.OnTraceDetail, "D"}})
      *event = [this, level = level](TXMLHTTP&, const std::string& text) {
        lines.push_back(std::string(level) + ": " + text);
      };
  }
  bool Traced(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::string All() const {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
  }
};

TEST(XMLHTTPText, URLEncodeTable) {
  struct Case {
    std::string text, encoded;
  };
  for (const Case& c : std::vector<Case>{
           {"", ""},
           {"AZaz09", "AZaz09"},
           {"!$'()*-.,@_", "!$'()*-.,@_"},
           {"x y", "x+y"},
           {"a/b", "a%2Fb"},
           {"a&b=c+d%", "a%26b%3Dc%2Bd%25"},
           {"\x01~\"#", "%01%7E%22%23"},
           {"\xE9\xFF", "%E9%FF"},
       }) {
    EXPECT_EQ(XMLHTTP::URLEncode(c.text), c.encoded) << c.text;
  }
}

TEST(XMLHTTPText, HeaderValueMatchesNamesAtLineStartsWithoutCase) {
  const std::string raw =
      "HTTP/1.1 200 OK\r\nX-Content-Length: 9\r\ncontent-length: 42\r\n"
      "Content-Encoding: gzip\r\n\r\n";
  EXPECT_EQ(XMLHTTP::HeaderValue("Content-Length:", raw), " 42");
  EXPECT_EQ(XMLHTTP::HeaderValue("CONTENT-ENCODING:", raw), " gzip");
  EXPECT_EQ(XMLHTTP::HeaderValue("Location:", raw), "");
}

TEST(XMLHTTPText, PasswordsAreMasked) {
  struct Case {
    std::string text, masked;
  };
  for (const Case& c : std::vector<Case>{
           {"http://user:secret@host/x?a=1", "http://user:...@host/x?a=1"},
           {"see https://u:p@h and http://plain/", "see https://u:...@h and http://plain/"},
           {"PostData: name=al&Password=secret&x=1", "PostData: name=al&Password=...&x=1"},
           {"/login?userPASSWORD=s3&next=/", "/login?userPASSWORD=...&next=/"},
           {"a=1 b=2", "a=1 b=2"},
       }) {
    EXPECT_EQ(XMLHTTP::MaskPasswords(c.text), c.masked);
  }
}

TEST(XMLHTTPProxy, AnswerParsing) {
  struct Case {
    std::string answer, proxy;
  };
  for (const Case& c : std::vector<Case>{
           {"PROXY proxy.example:8080; DIRECT", "PROXY.EXAMPLE:8080; DIRECT"},
           {"proxy a:1; PROXY b:2", "A:1; PROXY B:2"},
           {"DIRECT", ""},
           {"", ""},
           {"SOCKS socks.example:1080", "socks=SOCKS.EXAMPLE:1080"},
           {"DIRECT; PROXY p:3", "DIRECT; P:3"},
       }) {
    EXPECT_EQ(XMLHTTP::ProxyFromAutoProxyAnswer(c.answer), c.proxy) << c.answer;
  }
}

TEST(XMLHTTPProxy, IsInNetTable) {
  struct Case {
    const char *address, *destination, *mask;
    bool inNet;
  };
  for (const Case& c : std::vector<Case>{
           {"10.1.2.3", "10.1.0.0", "255.255.0.0", true},
           {"10.2.2.3", "10.1.0.0", "255.255.0.0", false},
           {"10.1.2.3", "10.1.2.3", "255.255.255.255", true},
           {"10.1.2.3", "not an address", "255.255.0.0", false},
           {"bad", "10.1.0.0", "255.255.0.0", false},
           {"192.168.7.9", "0.0.0.0", "0.0.0.0", true},
       }) {
    EXPECT_EQ(XMLHTTP::IsInNet(c.address, c.destination, c.mask), c.inNet)
        << c.address << " " << c.destination << " " << c.mask;
  }
}

TEST(XMLHTTPProxy, ResolveHostNameFillsTheBufferOrSaysWhy) {
  char buffer[64];
  uint32_t length = sizeof buffer;
  ASSERT_EQ(XMLHTTP::ResolveHostName("127.0.0.1", buffer, &length), 0u);
  EXPECT_STREQ(buffer, "127.0.0.1");
  EXPECT_EQ(length, 9u);
  length = 9;  // exactly the text, no room for its zero
  EXPECT_EQ(XMLHTTP::ResolveHostName("127.0.0.1", buffer, &length), 122u);
  length = 10;
  EXPECT_EQ(XMLHTTP::ResolveHostName("127.0.0.1", buffer, &length), 0u);
  length = sizeof buffer;
  EXPECT_EQ(XMLHTTP::ResolveHostName("no-such-host.invalid", buffer, &length), 12007u);
  EXPECT_TRUE(XMLHTTP::IsResolvable("localhost"));
  EXPECT_FALSE(XMLHTTP::IsResolvable("no-such-host.invalid"));
}

TEST(XMLHTTPClient, NewObjectDefaults) {
  TXMLHTTP http;
  EXPECT_EQ(http.BufferSize, 8192);
  EXPECT_EQ(http.Port, 80);
  EXPECT_EQ(http.MaxRedirects, 10);
  EXPECT_EQ(http.ConnectRetries, 3u);
  EXPECT_EQ(http.ConnectTimeout, 300000u);
  for (bool flag : {http.UseProxy, http.FollowRedirects, http.AutoDetectProxy, http.CancelDownload,
                    http.URLEncodeFields, http.AcceptGzip, http.GzipUpload, http.SingleStreamUpload,
                    http.CancelUpload})
    EXPECT_FALSE(flag);
}

TEST(XMLHTTPClient, CrackURLTakesThePartsItFinds) {
  TXMLHTTP http;
  std::string url = "https://bob:pw@example.test/a?b=1";
  EXPECT_TRUE(http.CrackURL(url));
  EXPECT_EQ(url, "/a?b=1");
  EXPECT_EQ(http.Host, "example.test");
  EXPECT_EQ(http.Port, 443);
  EXPECT_EQ(http.UserName, "bob");
  EXPECT_EQ(http.Password, "pw");
  EXPECT_EQ(http.Scheme, "https");
  std::string relative = "/next";
  EXPECT_FALSE(http.CrackURL(relative));
  EXPECT_EQ(relative, "/next");
  std::string bad = "http://exa mple/";
  EXPECT_EQ(ErrorOf([&] { http.CrackURL(bad); }).rfind("Error 12005 (", 0), 0u);
  EXPECT_EQ(ErrorOf([&] { http.CrackURL(bad); }).rfind("Error 12005 (", 0), 0u);

  // The client remembers the last URL it parsed: a new URL is parsed anew, and a known one
  // after it gives its own parts again, also after the caller changed them.
  std::string other = "http://other.test:8080/c";
  EXPECT_TRUE(http.CrackURL(other));
  EXPECT_EQ(other, "/c");
  EXPECT_EQ(http.Host, "other.test");
  EXPECT_EQ(http.Port, 8080);
  http.Host = "changed.test";
  std::string again = "https://bob:pw@example.test/a?b=1";
  EXPECT_TRUE(http.CrackURL(again));
  EXPECT_EQ(again, "/a?b=1");
  EXPECT_EQ(http.Host, "example.test");
  EXPECT_EQ(http.Port, 443);
}

TEST(XMLHTTPClient, GetReadsBodyAndHeadersAndTracesTheSteps) {
  TLoopbackHttpServer server([](const TTestRequest&) {
    return TTestResponse{200, "hello body", {{"X-Big", std::string(20000, 'h')}}};
  });
  TTracedClient client;
  client.http.RequestHeaders.Add("X-Test: 1");
  EXPECT_EQ(client.http.Get(server.Url("/page?x=1")), "hello body");
  const TTestRequest request = server.Requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.url, "/page");
  EXPECT_EQ(request.Header("X-Test"), "1");
  EXPECT_EQ(request.Header("User-Agent"), "XMLHTTP");
  EXPECT_EQ(client.http.ResponseHeaders.Strings(0), "HTTP/1.1 200 OK");
  EXPECT_EQ(XMLHTTP::HeaderValue("X-Big:", client.http.ResponseHeaders.Text()),
            " " + std::string(20000, 'h'));
  for (const char* line :
       {"D: AccessType[1] ProxyName[] ProxyBypass[]", "D: Before sending request",
        "D: After sending request", "D: Before receiving response", "D: After receiving response"})
    EXPECT_TRUE(client.Traced(line)) << line << "\n" << client.All();
}

TEST(XMLHTTPClient, AUserAgentLineOfTheCallersReplacesTheClientsOwn) {
  TLoopbackHttpServer server([](const TTestRequest&) { return TTestResponse{200, "ok", {}}; });
  TXMLHTTP http;
  http.RequestHeaders.Add("user-agent: Mine/1");
  http.Get(server.Url("/own"));
  http.RequestHeaders.Clear();
  http.Get(server.Url("/default"));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].HeaderCount("User-Agent"), 1);
  EXPECT_EQ(requests[0].Header("User-Agent"), "Mine/1");
  EXPECT_EQ(requests[1].HeaderCount("User-Agent"), 1);
  EXPECT_EQ(requests[1].Header("User-Agent"), "XMLHTTP");
}

TEST(XMLHTTPClient, FormBodyEncodingAndContentType) {
  TLoopbackHttpServer server([](const TTestRequest&) { return TTestResponse{200, "ok", {}}; });
  TXMLHTTP http;
  http.FormFields.Add("a=1");
  http.FormFields.Add("b=x y");
  http.FormFields.Add("c=/");
  http.URLEncodeFields = true;
  http.ContentType = "application/x-www-form-urlencoded";
  http.Post(server.Url("/form"));
  http.Get(server.Url("/form"));
  const auto requests = server.Requests();
  EXPECT_EQ(requests.at(0).body, "a=1&b=x+y&c=%2F");
  EXPECT_EQ(requests.at(0).formValues.at("b"), "x y");
  EXPECT_EQ(requests.at(0).Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests.at(1).method, "GET");
  EXPECT_EQ(requests.at(1).body, "");
}

TEST(XMLHTTPClient, HeaderLinesDoNotPileUpAcrossRequests) {
  TLoopbackHttpServer server([](const TTestRequest&) { return TTestResponse{200, "ok", {}}; });
  TXMLHTTP http;
  http.AcceptGzip = true;
  http.GzipUpload = true;
  http.ContentType = "text/plain";
  http.FormFields.Add("a=1");
  for (int i = 0; i < 3; ++i) http.Post(server.Url("/again"));
  for (const TTestRequest& request : server.Requests()) {
    EXPECT_EQ(request.HeaderCount("Accept-Encoding"), 1);
    EXPECT_EQ(request.HeaderCount("Content-Encoding"), 1);
    EXPECT_EQ(request.HeaderCount("Content-Type"), 1);
  }
  EXPECT_EQ(http.RequestHeaders.Count(), 0);
}

TEST(XMLHTTPClient, RequestsOfOneClientShareOneConnection) {
  TLoopbackHttpServer server([](const TTestRequest& request) {
    return TTestResponse{200, request.method + " " + request.url, {}};
  });
  TXMLHTTP http;
  EXPECT_EQ(http.Get(server.Url("/a")), "GET /a");
  http.FormFields.Add("k=v");
  EXPECT_EQ(http.Post(server.Url("/b")), "POST /b");
  EXPECT_EQ(http.Get(server.Url("/c")), "GET /c");
  EXPECT_EQ(server.Connections(), 1);
  TXMLHTTP other;  // another client has connections of its own
  EXPECT_EQ(other.Get(server.Url("/d")), "GET /d");
  EXPECT_EQ(server.Connections(), 2);
}

// A request of every kind that ends early, sent with credentials, header lines, a referrer and a
// body; the client's next plain GET must carry none of them.
struct TEndedRequest {
  std::string name;
  std::string path;  // on the server; empty: a port where nothing listens
  std::function<void(TXMLHTTP&, TStream& upload)> arrange;
  std::string failure;  // how the message starts; empty: the request succeeds
};

void PrintTo(const TEndedRequest& c, std::ostream* out) { *out << c.name; }

class XMLHTTPAfterAnEndedRequest : public ::testing::TestWithParam<TEndedRequest> {};

TEST_P(XMLHTTPAfterAnEndedRequest, TheNextRequestCarriesNothingOfIt) {
  TLoopbackHttpServer server([](const TTestRequest& request) {
    if (request.url == "/moved") return TTestResponse{302, "", {{"Location", "/elsewhere"}}};
    if (request.url == "/big") return TTestResponse{200, std::string(200000, 'b'), {}};
    return TTestResponse{200, "reached " + request.url, {{"X-Answer", request.url}}};
  });
  const TEndedRequest& c = GetParam();
  const int closedPort = [] {
    TLoopbackHttpServer gone([](const TTestRequest&) { return TTestResponse{}; });
    return gone.Port();
  }();
  const std::string origin =
      "http://al:secret@127.0.0.1:" + std::to_string(c.path.empty() ? closedPort : server.Port());
  const std::unique_ptr<TStream> upload = TStream::FromBytes(std::string(100000, 'u'));

  TXMLHTTP http;
  http.RequestHeaders.Add("X-Left: over");
  http.Referrer = "http://referrer.test/";
  http.HTTPVersion = "HTTP/1.0";
  http.ContentType = "text/plain";
  http.FormFields.Add("field=value");
  http.ConnectRetries = 0;
  c.arrange(http, *upload);
  const std::string message = ErrorOf([&] { http.Post(origin + c.path); });
  if (c.failure.empty())
    EXPECT_EQ(message, "<no error>");
  else
    EXPECT_EQ(message.rfind(c.failure, 0), 0u) << message;

  // A refused connection and an upload cut short never reach the handler.
  if (const auto seen = server.Requests(); !seen.empty()) {
    EXPECT_EQ(seen.back().version, "HTTP/1.0");
  }

  http.UserName.clear();
  http.Password.clear();
  http.RequestHeaders.Clear();
  http.Referrer.clear();
  http.HTTPVersion.clear();
  http.FormFields.Clear();
  http.UploadList.Clear();
  http.CancelDownload = http.CancelUpload = false;
  http.OnData = nullptr;
  http.OnUploadProgress = nullptr;
  EXPECT_EQ(http.Get(server.Url("/clean")), "reached /clean");
  EXPECT_EQ(http.ResponseHeaders.Strings(0), "HTTP/1.1 200 OK");
  EXPECT_EQ(XMLHTTP::HeaderValue("X-Answer:", http.ResponseHeaders.Text()), " /clean");
  EXPECT_EQ(XMLHTTP::HeaderValue("Location:", http.ResponseHeaders.Text()), "");
  const TTestRequest clean = server.Requests().back();
  EXPECT_EQ(clean.method, "GET");
  EXPECT_EQ(clean.target, "/clean");
  EXPECT_EQ(clean.body, "");
  for (const char* header : {"Authorization", "X-Left", "Referer", "Content-Type", "Content-Length",
                             "Content-Encoding", "Transfer-Encoding"})
    EXPECT_EQ(clean.HeaderCount(header), 0) << header;
  EXPECT_EQ(clean.Header("User-Agent"), "XMLHTTP");
  EXPECT_EQ(clean.version, "HTTP/1.1");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, XMLHTTPAfterAnEndedRequest,
    ::testing::Values(TEndedRequest{"Answered", "/form",
                                    [](TXMLHTTP& http, TStream&) { http.GzipUpload = true; }, ""},
                      TEndedRequest{"RedirectNotFollowed", "/moved", [](TXMLHTTP&, TStream&) {},
                                    "Unable to send request to 127.0.0.1 ("},
                      TEndedRequest{"ConnectionRefused", "", [](TXMLHTTP&, TStream&) {},
                                    "Unable to send request to 127.0.0.1 ("},
                      TEndedRequest{"DownloadCancelled", "/big",
                                    [](TXMLHTTP& http, TStream&) {
                                      http.BufferSize = 1000;
                                      http.OnData = [](TXMLHTTP& sender, const char*, bool&, int) {
                                        sender.CancelDownload = true;
                                      };
                                    },
                                    "TXMLHTTP.GetResponse - Download cancelled"},
                      TEndedRequest{"UploadCancelled", "/upload",
                                    [](TXMLHTTP& http, TStream& upload) {
                                      http.UploadList.AddObject("u.bin", &upload);
                                      http.SingleStreamUpload = true;
                                      http.OnUploadProgress = [](TXMLHTTP& sender, int64_t,
                                                                 int64_t done) {
                                        if (done > 0) sender.CancelUpload = true;
                                      };
                                    },
                                    "TXMLHTTP.DoRequest.StreamUploadFile - Upload cancelled"}),
    testsupport::CaseName());

TEST(XMLHTTPClient, GzipResponsesAreDecodedGzipUploadsCompressed) {
  const std::string big(100000, 'z');
  TLoopbackHttpServer server([&](const TTestRequest& request) {
    if (request.url == "/corrupt") {
      std::string gz = testsupport::Gzip(big);
      gz[gz.size() - 6] ^= 0x55;
      return TTestResponse{200, gz, {{"content-encoding", "gzip"}}};
    }
    if (request.Header("Accept-Encoding").find("gzip") == std::string::npos)
      return TTestResponse{200, "plain", {}};
    return TTestResponse{200,
                         testsupport::Gzip(testsupport::Gunzip(request.body) + big),
                         {{"content-encoding", "GZIP"}}};
  });
  TXMLHTTP http;
  http.GzipUpload = true;
  http.FormFields.Add("k=v");
  EXPECT_EQ(http.Post(server.Url("/z")), "plain");
  http.AcceptGzip = true;
  EXPECT_EQ(http.Post(server.Url("/z")), "k=v" + big);
  EXPECT_EQ(server.Requests().at(1).Header("Content-Encoding"), "gzip");
  EXPECT_EQ(ErrorOf([&] { http.Get(server.Url("/corrupt")); }),
            "TXMLHTTP.GetResponse.ProcessGunzipDownload - gzCloseCallBack");
}

TEST(XMLHTTPClient, RedirectsFollowedOnlyWhenAskedAndWithinTheLimit) {
  TLoopbackHttpServer server([](const TTestRequest& request) {
    if (request.url == "/loop") return TTestResponse{302, "", {{"Location", "/loop"}}};
    if (request.url == "/old") return TTestResponse{301, "", {{"Location", "new?x=1"}}};
    return TTestResponse{200, "arrived at " + request.url, {}};
  });
  TXMLHTTP http;
  EXPECT_EQ(ErrorOf([&] {
              http.Get(server.Url("/old"));
            }).rfind("Unable to send request to 127.0.0.1 (", 0),
            0u);
  http.FollowRedirects = true;
  EXPECT_EQ(http.Get(server.Url("/old")), "arrived at /new");
  http.MaxRedirects = 3;
  EXPECT_EQ(http.Get(server.Url("/loop")), "");
  EXPECT_EQ(server.Requests().size(), 3u + 4u);
}

TEST(XMLHTTPClient, CredentialsStayWithTheirHostOnRedirects) {
  TLoopbackHttpServer other([](const TTestRequest&) { return TTestResponse{200, "other", {}}; });
  TLoopbackHttpServer server([&](const TTestRequest& request) {
    if (request.url == "/same") return TTestResponse{302, "", {{"Location", "/final"}}};
    if (request.url == "/away")
      return TTestResponse{302, "", {{"Location", other.Url("/elsewhere")}}};
    return TTestResponse{200, "final", {}};
  });
  TXMLHTTP http;
  http.FollowRedirects = true;
  http.UserName = "alice";
  http.Password = "secret";
  EXPECT_EQ(http.Get(server.Url("/same")), "final");
  EXPECT_EQ(http.Get(server.Url("/away")), "other");
  const auto requests = server.Requests();
  for (const TTestRequest& request : requests)
    EXPECT_EQ(request.Header("Authorization"), "Basic YWxpY2U6c2VjcmV0") << request.url;
  EXPECT_EQ(requests.size(), 3u);
  EXPECT_EQ(other.Requests().at(0).Header("Authorization"), "");
}

TEST(XMLHTTPClient, ProxyAuthenticationLoop) {
  int prompts = 0;
  TLoopbackHttpServer proxy([](const TTestRequest& request) {
    // Proxy-Authorization: Basic base64("pu:pp")
    if (request.url.rfind("http://", 0) == 0 &&
        request.Header("Proxy-Authorization") == "Basic cHU6cHA=")
      return TTestResponse{200, "through " + request.url, {}};
    return TTestResponse{407, "auth needed", {{"Proxy-Authenticate", "Basic realm=\"p\""}}};
  });
  struct Case {
    std::string user, password, response;
    size_t sends;
    bool maxRetries;
  };
  for (const Case& c : std::vector<Case>{
           {"pu", "pp", "through http://origin.test/x", 2, false},
           {"pu", "wrong", "auth needed", 4, true},
       }) {
    const size_t before = proxy.Requests().size();
    TTracedClient client;
    client.http.UseProxy = true;
    client.http.ProxyName = "127.0.0.1:" + std::to_string(proxy.Port());
    client.http.OnProxyAuth = [&](std::string& user, std::string& password) {
      ++prompts;
      user = c.user;
      password = c.password;
    };
    EXPECT_EQ(client.http.Get("http://origin.test/x"), c.response);
    EXPECT_EQ(proxy.Requests().size() - before, c.sends);
    EXPECT_EQ(client.Traced("E: Max authentication retries"), c.maxRetries);
    EXPECT_TRUE(client.Traced("D: Prompt for proxy authentication"));
    EXPECT_EQ(client.http.ProxyUserName, c.user);
  }
  EXPECT_EQ(prompts, 2);  // once per client: the stored credentials serve the retries

  TXMLHTTP noHandler;  // no handler: the 407 answer is the response, no dialog, no retry
  noHandler.UseProxy = true;
  noHandler.ProxyName = "127.0.0.1:" + std::to_string(proxy.Port());
  const size_t before = proxy.Requests().size();
  EXPECT_EQ(noHandler.Get("http://origin.test/y"), "auth needed");
  EXPECT_EQ(proxy.Requests().size() - before, 1u);
}

TEST(XMLHTTPClient, MultipartUploadIsParsedByTheServer) {
  TLoopbackHttpServer server([](const TTestRequest&) { return TTestResponse{200, "got it", {}}; });
  TXMLHTTP http;
  http.FormFields.Add("title=Car \"A\"");
  const std::unique_ptr<TStream> file = TStream::FromBytes(std::string("\x01\x02 binary\r\n", 11));
  http.UploadList.AddObject("photo.jpg", file.get());
  std::vector<std::pair<int64_t, int64_t>> progress;
  http.OnUploadProgress = [&](TXMLHTTP&, int64_t total, int64_t done) {
    progress.emplace_back(total, done);
  };
  EXPECT_EQ(http.Post(server.Url("/upload")), "got it");
  const TTestRequest request = server.Requests().at(0);
  EXPECT_EQ(request.formValues.at("title"), "Car \"A\"");
  EXPECT_EQ(request.formValues.at("DataFile"), std::string("\x01\x02 binary\r\n", 11));
  EXPECT_EQ(request.formFileNames.at("DataFile"), "photo.jpg");
  const std::string contentType = request.Header("Content-Type");
  const std::string boundary = contentType.substr(contentType.find("boundary=") + 9);
  ASSERT_EQ(boundary.rfind("---------------------------", 0), 0u);
  const std::string& body = request.body;
  EXPECT_EQ(body.rfind("--" + boundary + "\r\n", 0), 0u);
  const std::string closing = "\r\n--" + boundary + "--\r\n";
  ASSERT_GE(body.size(), closing.size());
  EXPECT_EQ(body.substr(body.size() - closing.size()), closing);
  const auto total = static_cast<int64_t>(body.size());
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), std::make_pair(total, int64_t{0}));
  EXPECT_EQ(progress.back(), std::make_pair(total, total));

  TXMLHTTP missing;
  missing.UploadList.Add("nothing.bin");
  EXPECT_EQ(ErrorOf([&] { missing.Post(server.Url("/upload")); }), "Stream[nothing.bin] is nil");
}

TEST(XMLHTTPClient, SingleStreamUploadSendsTheStreamAsTheBody) {
  TLoopbackHttpServer server([](const TTestRequest&) { return TTestResponse{200, "stored", {}}; });
  TXMLHTTP http;
  http.SingleStreamUpload = true;
  http.FormFields.Add("Name=a b");
  http.FormFields.Add("Size=3");
  const std::string payload(30000, 'p');
  const std::unique_ptr<TStream> stream = TStream::FromBytes(payload);
  http.UploadList.AddObject("big.bin", stream.get());
  EXPECT_EQ(http.Post(server.Url("/stream")), "stored");
  const TTestRequest request = server.Requests().at(0);
  EXPECT_EQ(request.Header("Content-Type"), "x-stream");
  EXPECT_EQ(request.Header("ZOLTFields"), "\"Name=a b\",Size=3");
  EXPECT_EQ(request.body, payload);
}

TEST(XMLHTTPClient, CancellingStopsDownloadsAndUploads) {
  TLoopbackHttpServer server([](const TTestRequest&) {
    return TTestResponse{200, std::string(50000, 'd'), {}};
  });
  TXMLHTTP http;
  http.BufferSize = 1000;
  int chunks = 0;
  http.OnData = [&](TXMLHTTP& sender, const char*, bool& handled, int) {
    handled = ++chunks % 2 == 0;
    if (chunks == 3) sender.CancelDownload = true;
  };
  EXPECT_EQ(ErrorOf([&] { http.Get(server.Url("/d")); }),
            "TXMLHTTP.GetResponse - Download cancelled");
  EXPECT_EQ(chunks, 3);

  TXMLHTTP upload;
  const std::unique_ptr<TStream> stream = TStream::FromBytes(std::string(40000, 'u'));
  upload.UploadList.AddObject("u.bin", stream.get());
  upload.OnUploadProgress = [](TXMLHTTP& sender, int64_t, int64_t done) {
    if (done > 0) sender.CancelUpload = true;
  };
  EXPECT_EQ(ErrorOf([&] { upload.Post(server.Url("/u")); }),
            "TXMLHTTP.DoRequest.UploadFiles - Upload cancelled");
}

TEST(XMLHTTPClient, FailuresAreTracedWithPasswordsMasked) {
  TLoopbackHttpServer server([](const TTestRequest&) { return TTestResponse{200, "ok", {}}; });
  TTracedClient client;
  client.http.FormFields.Add("user=al");
  client.http.FormFields.Add("password=topsecret");
  client.http.Post("http://al:topsecret@127.0.0.1:" + std::to_string(server.Port()) + "/in");
  EXPECT_TRUE(client.Traced("D: PostData: user=al&password=..."));
  EXPECT_EQ(client.All().find("topsecret"), std::string::npos);
  EXPECT_EQ(server.Requests().at(0).Header("Authorization"), "Basic YWw6dG9wc2VjcmV0");

  const int closedPort = [] {
    TLoopbackHttpServer gone([](const TTestRequest&) { return TTestResponse{}; });
    return gone.Port();
  }();
  const std::string message = ErrorOf([&] {
    XMLHTTP::Invoke("GET", "http://u:pw1@127.0.0.1:" + std::to_string(closedPort) + "/", "", "", "",
                    "");
  });
  EXPECT_EQ(message.rfind("Cannot invoke http action (URL=http://u:...@127.0.0.1:", 0), 0u)
      << message;
  EXPECT_NE(message.find("Unable to send request to 127.0.0.1 ("), std::string::npos);
  EXPECT_EQ(message.find("pw1"), std::string::npos);
}

// Proxy settings come from the environment; each case sets what it needs and clears it after.
class XMLHTTPDetectProxy : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY",
                             "auto_proxy", "ZOLT_PROXY_AUTODETECT"})
      unsetenv(name);
  }
};

TEST_F(XMLHTTPDetectProxy, ConfiguredProxyServerAndBypass) {
  TLoopbackHttpServer proxy([](const TTestRequest& request) {
    return TTestResponse{200, "via " + request.url, {}};
  });
  setenv("http_proxy", ("127.0.0.1:" + std::to_string(proxy.Port())).c_str(), 1);
  setenv("no_proxy", "localhost,*.internal", 1);
  TTracedClient client;
  client.http.AutoDetectProxy = true;
  EXPECT_EQ(client.http.Get("http://origin.test/p"), "via http://origin.test/p");
  const std::string proxyName = "127.0.0.1:" + std::to_string(proxy.Port());
  EXPECT_TRUE(client.Traced("I: DetectProxy - INTERNET_PER_CONN_PROXY_SERVER ProxyName[" +
                            proxyName + "] ProxyBypass[localhost;*.internal]"))
      << client.All();
  EXPECT_TRUE(client.Traced("D: AccessType[3] ProxyName[" + proxyName +
                            "] ProxyBypass[localhost;*.internal]"));
}

// A proxy the client was given is bypassed by its own list only, never by the environment's.
TEST_F(XMLHTTPDetectProxy, AGivenProxyIgnoresTheEnvironmentsBypassList) {
  TLoopbackHttpServer proxy([](const TTestRequest& request) {
    return TTestResponse{200, "via " + request.url, {}};
  });
  for (const char* name : {"no_proxy", "NO_PROXY"}) setenv(name, "*", 1);
  TXMLHTTP http;
  http.UseProxy = true;
  http.ProxyName = "127.0.0.1:" + std::to_string(proxy.Port());
  http.ConnectRetries = 0;
  EXPECT_EQ(http.Get("http://origin.test/q"), "via http://origin.test/q");
  EXPECT_EQ(proxy.Requests().size(), 1u);
}

TEST_F(XMLHTTPDetectProxy, ProxyScriptServedOverHttpChoosesTheProxy) {
  TLoopbackHttpServer proxy([](const TTestRequest& request) {
    return TTestResponse{200, "proxied " + request.url, {}};
  });
  const std::string script =
      "function FindProxyForURL(url, host) {\n"
      "  if (dnsDomainIs(host, '.direct.test') || !isInNet(dnsResolve('127.0.0.1'),"
      " '127.0.0.0', '255.0.0.0')) return 'DIRECT';\n"
      "  return 'PROXY 127.0.0.1:" +
      std::to_string(proxy.Port()) + "; DIRECT';\n}\n";
  TLoopbackHttpServer scripts([&](const TTestRequest&) { return TTestResponse{200, script, {}}; });
  setenv("auto_proxy", scripts.Url("/proxy.pac").c_str(), 1);

  TTracedClient client;
  EXPECT_EQ(client.http.ResolvePACFile(scripts.Url("/proxy.pac"), "/x", "a.direct.test"), "");
  EXPECT_EQ(client.http.ResolvePACFile(scripts.Url("/proxy.pac"), "/x", "origin.test"),
            "127.0.0.1:" + std::to_string(proxy.Port()) + "; DIRECT");
  EXPECT_TRUE(client.Traced("D: TXMLHTTP.ResolvePACFile Result[PROXY 127.0.0.1:" +
                            std::to_string(proxy.Port()) + "; DIRECT]"));

  client.http.AutoDetectProxy = true;
  EXPECT_EQ(client.http.Get("http://origin.test/page"), "proxied http://origin.test/page");
  EXPECT_TRUE(client.Traced("I: DetectProxy - INTERNET_PER_CONN_AUTOCONFIG_URL URL[" +
                            scripts.Url("/proxy.pac") + "]"));
}

TEST_F(XMLHTTPDetectProxy, BrokenProxyScriptsFailTheRequest) {
  std::string script;
  TLoopbackHttpServer scripts([&](const TTestRequest&) { return TTestResponse{200, script, {}}; });
  struct Case {
    std::string script, message;
  };
  for (const Case& c : std::vector<Case>{
           {"function FindProxyForURL( {", "InternetInitializeAutoProxyDll - SyntaxError"},
           {"function FindProxyForURL(u, h) { return nothing; }",
            "InternetGetProxyInfo - ReferenceError"},
       }) {
    script = c.script;
    TXMLHTTP http;
    EXPECT_EQ(
        ErrorOf([&] { http.ResolvePACFile(scripts.Url("/p.pac"), "/", "h"); }).rfind(c.message, 0),
        0u);
  }
  TXMLHTTP http;
  EXPECT_EQ(ErrorOf([&] {
              http.ResolvePACFile("http://127.0.0.1:1/none.pac", "/", "h");
            }).rfind("Cannot invoke http action (URL=http://127.0.0.1:1/none.pac) ", 0),
            0u);
}

}  // namespace
}  // namespace zolt
