// TMSNMessenger: the Passport 1.4 login that turns the notification server's challenge into a
// ticket, over HTTPS with the framework's HTTP client.

#include "Source/Core/XMLHTTP.h"
#include "Source/Net/XMLMessenger.h"

namespace zolt {

namespace {

// Redirections of the login server that are followed.
constexpr int kMaxRedirections = 5;

// The value of a header line holding name: the text after name and two more characters (": ").
std::string LineValue(const std::string& headers, std::string_view name, bool& present) {
  present = false;
  for (const std::string& line : XMLMessenger::Split(headers, "\r\n")) {
    const size_t at = line.find(name);
    if (at == std::string::npos) continue;
    present = true;
    const size_t start = at + name.size() + 2;
    return start < line.size() ? line.substr(start) : "";
  }
  return {};
}

// The value of the header name (without regard to case), trimmed; empty when absent.
std::string HeaderOf(const std::string& headers, const std::string& name) {
  std::string value = XMLHTTP::HeaderValue(name + ":", headers);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
  while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
  return value;
}

// The text after the first space.
std::string AfterFirstSpace(const std::string& text) {
  const size_t space = text.find(' ');
  return space == std::string::npos ? "" : text.substr(space + 1);
}

// The item name=value of a comma-separated list.
std::string Item(const std::string& list, std::string_view name) {
  TWideStrings items;
  items.SetCommaText(list);
  return items.Values(name);
}

// One GET: the answer's raw headers and its body. A redirection answer is an answer here (the
// client would refuse to hand it over otherwise).
void Fetch(TXMLHTTP& http, const std::string& url, std::string& headers, std::string& body) {
  body.clear();
  try {
    body = http.Get(url);
  } catch (const Exception&) {
    std::string status;
    try {
      status = http.QueryInfo(kHttpQueryStatusCode);
    } catch (const Exception&) {
    }
    if (status.size() != 3 || status[0] != '3') throw;
  }
  headers = http.RawHeaders();
}

}  // namespace

bool TMSNMessenger::Authenticate(const std::string& challenge, std::string& ticket) {
  try {
    TXMLHTTP http;
    http.ConnectTimeout = 10000;
    http.CAFile = CAFile;
    http.HTTPVersion = "HTTP/1.0";
    std::string headers, body;
    Log(1, "HTTP GET: " + NexusURL);
    Fetch(http, NexusURL, headers, body);
    Log(0, headers + "\r\n" + body);

    bool present = false;
    const std::string passportURLs = LineValue(headers, "PassportURLs", present);
    if (passportURLs.empty()) {
      ReportError("Could not process Authenticate, PassportURLs field is blank");
      return false;
    }
    std::string loginURL = "https://" + (DALogin.empty() ? Item(passportURLs, "DALogin") : DALogin);
    const std::string credentials =
        "Authorization: Passport1.4 OrgVerb=GET,OrgURL=" + XMLHTTP::URLEncode(SiteURL) +
        ",sign-in=" + UserName;
    for (int redirections = 0;;) {
      http.HTTPVersion = "HTTP/1.1";
      const size_t hostStart = loginURL.find("://");
      const std::string rest =
          hostStart == std::string::npos ? loginURL : loginURL.substr(hostStart + 3);
      const std::string host = rest.substr(0, rest.find('/'));
      http.RequestHeaders.Clear();
      http.RequestHeaders.Add(credentials + ",pwd=" + Password + "," + challenge);
      http.RequestHeaders.Add("Host: " + host);
      Log(1, "HTTP GET: " + loginURL + "\r\n" + credentials + ",pwd=...," + challenge +
                 "\r\nHost: " + host);
      Fetch(http, loginURL, headers, body);
      Log(0, headers + "\r\n" + body);

      const std::string info = AfterFirstSpace(HeaderOf(headers, "Authentication-Info"));
      std::string status = Item(info, "da-status");
      const std::string authenticate = HeaderOf(headers, "WWW-Authenticate");
      const std::string challengeAnswer = AfterFirstSpace(authenticate);
      if (!authenticate.empty()) status = Item(challengeAnswer, "da-status");

      if (status == "success") {
        ticket = Item(info, "from-PP");
        if (!ticket.empty() && ticket.front() == '\'') ticket.erase(0, 1);
        if (!ticket.empty() && ticket.back() == '\'') ticket.pop_back();
        return true;
      }
      if (status == "failed") {
        ReportError("Authenticate failed: " + Item(challengeAnswer, "cbtxt"));
        return false;
      }
      if (status != "redir") {
        ReportError("Authenticate - Unknown status: " + status);
        return false;
      }
      if (redirections == kMaxRedirections) {
        ReportError("Maximum login redirections reached");
        return false;
      }
      ++redirections;
      loginURL = HeaderOf(headers, "Location");
    }
  } catch (const std::exception& e) {
    ReportError(std::string("Authenticate - ") + e.what());
    return false;
  }
}

}  // namespace zolt
