#include <gtest/gtest.h>

#include <cstring>

#include "platform/inet/AutoProxy.h"
#include "platform/inet/InternetError.h"
#include "platform/inet/ProxyList.h"
#include "platform/inet/Url.h"

namespace platform::inet {
namespace {

TEST(InetProxyList, ProxyForScheme) {
  struct Case {
    std::string list, scheme, expected;
  };
  for (const Case& c : std::vector<Case>{
           {"", "http", ""},
           {"proxy:8080", "http", "http://proxy:8080"},
           {"PROXY.EXAMPLE:3128; DIRECT", "https", "http://PROXY.EXAMPLE:3128"},
           {"DIRECT; other:1", "http", ""},
           {"http=a:1;https=b:2", "https", "http://b:2"},
           {"https=b:2 http=a:1", "http", "http://a:1"},
           {"ftp=f:21", "http", ""},
           {"socks=s:1080", "http", "socks4://s:1080"},
           {"socks=s:1080;http=a:1", "http", "http://a:1"},
           {"http=http://p:3128", "http", "http://p:3128"},
           {"socks5://s:9050", "https", "socks5://s:9050"},
       }) {
    EXPECT_EQ(ProxyUrlFor(c.list, c.scheme), c.expected) << c.list << " / " << c.scheme;
  }
}

TEST(InetProxyList, BypassPatterns) {
  struct Case {
    std::string list, host;
    bool bypass;
  };
  for (const Case& c : std::vector<Case>{
           {"", "host", false},
           {"<local>", "intranet", true},
           {"<local>", "www.example.com", false},
           {"*.example.com;10.*", "WWW.Example.com", true},
           {"*.example.com;10.*", "example.com", false},
           {"*.example.com, 10.*", "10.1.2.3", true},
           {"localhost 127.0.0.1", "127.0.0.1", true},
           {"a*b*c", "axxbyyc", true},
           {"a*b*c", "axxbyy", false},
       }) {
    EXPECT_EQ(BypassesProxy(c.list, c.host), c.bypass) << c.list << " / " << c.host;
  }
}

TEST(InetUrl, CrackSplitsAndDecodesCredentials) {
  TUrlComponents parts;
  ASSERT_TRUE(CrackUrl("https://us%40er:p%3Ass@Host.example:8443/a/b.xml?x=1&y=2#top", parts));
  EXPECT_EQ(parts.scheme, "https");
  EXPECT_EQ(parts.host, "Host.example");
  EXPECT_EQ(parts.user, "us@er");
  EXPECT_EQ(parts.password, "p:ss");
  EXPECT_EQ(parts.port, 8443);
  EXPECT_EQ(parts.path, "/a/b.xml");
  EXPECT_EQ(parts.extraInfo, "?x=1&y=2#top");
  ASSERT_TRUE(CrackUrl("https://h", parts));
  EXPECT_EQ(parts.port, 443);
  EXPECT_EQ(parts.path, "/");
  ASSERT_TRUE(CrackUrl("http://[::1]:81/", parts));
  EXPECT_EQ(parts.host, "::1");
  EXPECT_EQ(ComposeUrl("http", "::1", 81, "/x"), "http://[::1]:81/x");
  EXPECT_FALSE(CrackUrl("http://exa mple/", parts));
  EXPECT_EQ(LastInternetError().code, kErrorInternetInvalidUrl);
}

TEST(InetUrl, ResolveFollowsLocations) {
  EXPECT_EQ(ResolveUrl("http://h:81/a/b?q", "/c"), "http://h:81/c");
  EXPECT_EQ(ResolveUrl("http://h:81/a/b?q", "c?d"), "http://h:81/a/c?d");
  EXPECT_EQ(ResolveUrl("http://h:81/a/b", "https://other/x"), "https://other/x");
}

// Resolution routines over a fixed table, standing in for the client's.
const TAutoProxyHelperFunctions kFakeHelpers{
    [](const char* host) { return std::strcmp(host, "known.example") == 0; },
    [](char* buffer, uint32_t* length) -> uint32_t {
      std::strncpy(buffer, "10.9.8.7", *length);
      *length = 8;
      return 0;
    },
    [](const char* host, char* buffer, uint32_t* length) -> uint32_t {
      if (std::strcmp(host, "known.example") != 0) return 12007;
      std::strncpy(buffer, "10.1.2.3", *length);
      *length = 8;
      return 0;
    },
    [](const char* address, const char* destination, const char*) {
      return std::strncmp(address, destination, 4) == 0;  // enough to see the arguments arrive
    },
};

TEST(InetAutoProxy, ScriptSeesHelpersAndResolutionRoutines) {
  TAutoProxyScript script(kFakeHelpers, R"js(
    function FindProxyForURL(url, host) {
      return [isPlainHostName(host), dnsDomainIs(host, '.example'), shExpMatch(url, '/a/*.x?l'),
              localHostOrDomainIs('known', 'known.example'), dnsDomainLevels(host),
              isResolvable(host), dnsResolve(host), myIpAddress(),
              isInNet(host, '10.1.0.0', '255.255.0.0'), isInNet('10.2.0.1', '10.1.0.0', 'm'),
              weekdayRange('SUN', 'SAT'), timeRange(0, 24), dateRange('JAN', 'DEC'),
              dateRange(1, 31)].join();
    })js");
  EXPECT_EQ(script.GetProxyInfo("/a/b.xml", "known.example"),
            "false,true,true,true,1,true,10.1.2.3,10.9.8.7,true,false,true,true,true,true");
  EXPECT_EQ(script.GetProxyInfo("/b", "unknown"),
            "true,false,false,true,0,false,,10.9.8.7,false,false,true,true,true,true");
}

TEST(InetAutoProxy, BadScriptsFail) {
  using platform::script::EScriptError;
  using platform::script::EScriptTimeout;
  EXPECT_THROW(TAutoProxyScript(kFakeHelpers, "function f() {}"), EScriptError);
  EXPECT_THROW(TAutoProxyScript(kFakeHelpers, "function FindProxyForURL( {"), EScriptError);
  TAutoProxyScript endless(kFakeHelpers, "function FindProxyForURL(u, h) { for (;;) {} }",
                           {std::chrono::milliseconds(200), size_t{8} << 20});
  EXPECT_THROW(endless.GetProxyInfo("/", "h"), EScriptTimeout);
  TAutoProxyScript noText(kFakeHelpers, "function FindProxyForURL(u, h) { return 42; }");
  EXPECT_THROW(noText.GetProxyInfo("/", "h"), EScriptError);
}

}  // namespace
}  // namespace platform::inet
