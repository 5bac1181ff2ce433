#pragma once
// What the console tests through the server program share: the example's copy with the
// administration console (the supervisor configured, the module's files read from its source
// folder) and the reading of the cookies a response set.

#include <gtest/gtest.h>

#include <string>

#include "Source/Core/XMLHTTP.h"
#include "tests/xmlserver/ExampleServer.h"

namespace zolt::xmlservertest {

inline constexpr const char* kEmail = "admin@example.com";
inline constexpr const char* kPassword = "console-pass";

inline void AddConsole(ExampleServer& server) {
  ReplaceInFile(server.Config(), "<InitParams>",
                std::string("<InitParams><Param><Name>ZOLT_SupervisorEmail</Name><Value>") +
                    kEmail + "</Value></Param><Param><Name>ZOLT_SupervisorPassword</Name><Value>" +
                    kPassword + "</Value></Param>");
  ReplaceInFile(server.Config(), "<XMLModules>",
                "<XMLModules><XMLModule><Name>dmdXMLAdm</Name><XMLPath>" ZOLT_SOURCE_DIR
                "/Source/Modules/XMLAdm/XML</XMLPath></XMLModule>");
}

// The value of the cookie name that the last response set; empty when none.
inline std::string SetCookie(const TXMLHTTP& http, const std::string& name) {
  for (int i = 0; i < http.ResponseHeaders.Count(); ++i) {
    const std::string line = http.ResponseHeaders.Strings(i);
    const std::string prefix = "Set-Cookie: " + name + "=";
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    const size_t end = line.find(';', prefix.size());
    return line.substr(prefix.size(), end == std::string::npos ? end : end - prefix.size());
  }
  return "";
}

// A suite whose tests share one server with the console.
class ConsoleServerTest : public SharedServerTest<AddConsole> {
 protected:
  static std::string Url(const std::string& path) { return Server().Url() + path; }
};

}  // namespace zolt::xmlservertest
