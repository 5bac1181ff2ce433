// The client's text helpers: URL encoding, header values, password masking, error texts and
// the one-shot requests.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Source/Core/XMLGlobals.h"
#include "Source/Core/XMLHTTP.h"
#include "platform/inet/InternetError.h"
#include "platform/os/AsciiCase.h"

namespace zolt::XMLHTTP {

namespace {

// Tries the word at each position, ignoring ASCII case, so "UserPassword" matches at index 4. The
// sum in the loop condition keeps names shorter than the word from wrapping an unsigned
// subtraction.
bool ContainsPassword(std::string_view name) {
  static constexpr std::string_view kWord = "password";
  for (size_t i = 0; i + kWord.size() <= name.size(); ++i)
    if (platform::os::StartsWithAsciiText(name.substr(i), kWord)) return true;
  return false;
}

// Masks the password of every "scheme://user:password@" in text.
std::string MaskUrlCredentials(std::string_view text) {
  std::string out;
  size_t position = 0;
  for (size_t scheme; (scheme = text.find("://", position)) != std::string_view::npos;) {
    const size_t start = scheme + 3;
    // The authority ends at the first of these characters, so an '@' in a path or query is not
    // taken for the end of credentials.
    const size_t end = text.find_first_of("/?# \t\r\n\"'<>", start);
    const std::string_view authority =
        text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
    // The last '@' counts, so a password that holds one is masked whole: "u:a@b@h" becomes
    // "u:...@h".
    const size_t at = authority.rfind('@');
    const size_t colon = authority.find(':');
    out.append(text.substr(position, start - position));
    // A colon after the '@', or without one, introduces a port: "u@h:80" and "h:80" stay as they
    // are.
    if (at != std::string_view::npos && colon != std::string_view::npos && colon < at) {
      out.append(authority.substr(0, colon + 1)).append("...").append(authority.substr(at));
    } else {
      out.append(authority);
    }
    position = start + authority.size();
  }
  out.append(text.substr(position));
  return out;
}

// Where the line at from ends: the first CR or LF from there, else the text's end.
size_t LineBreak(std::string_view text, size_t from) {
  // The LF is sought only in front of the CR found first, so the nearer of the two wins. For
  // "ab\r\ncd" from 0 the result is 2. The position from must not exceed the text's size.
  const char* begin = text.data() + from;
  const size_t left = text.size() - from;
  const auto* cr = static_cast<const char*>(std::memchr(begin, '\r', left));
  const size_t beforeCr = cr != nullptr ? static_cast<size_t>(cr - begin) : left;
  const auto* lf = static_cast<const char*>(std::memchr(begin, '\n', beforeCr));
  return from + (lf != nullptr ? static_cast<size_t>(lf - begin) : beforeCr);
}

}  // namespace

// Prefers the recorded text, then a message made from the code; an empty result means that no
// error is recorded.
std::string GetInternetErrorText() {
  const platform::inet::TInternetError& error = platform::inet::LastInternetError();
  if (!error.text.empty()) return error.text;
  if (error.code != 0) return "Internet error " + std::to_string(error.code);
  return {};
}

std::string URLEncode(std::string_view text) { return URLEncode(text, "!$'()*-.,@_", false); }

// Works byte by byte, so a UTF-8 "é" becomes "%C3%A9". The kept characters are tested before the
// blank, so a blank listed there stays instead of becoming '+'.
std::string URLEncode(std::string_view text, std::string_view kept, bool lowerCaseHex) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // A signed char of 0x80 or more would be widened to a negative int and print as FFFFFFC3
    // instead of C3.
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
        kept.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, lowerCaseHex ? "%%%.2x" : "%%%.2X", byte);
      out.append(escaped);
    }
  }
  return out;
}

// The name is compared without regard to ASCII case and must include its colon. The value starts
// right behind it, blanks included: "Content-Length: 12" gives " 12". The first matching line
// wins, and an empty name returns the first line of the text.
std::string HeaderValue(std::string_view name, std::string_view rawHeaders) {
  // Lines start at the text's start and after each CR or LF; only those whose first character
  // matches are compared.
  if (name.empty()) return std::string(rawHeaders.substr(0, LineBreak(rawHeaders, 0)));
  const char first[] = {platform::os::AsciiLower(name.front()),
                        platform::os::AsciiUpper(name.front())};
  for (size_t start = 0; start < rawHeaders.size();) {
    if ((rawHeaders[start] == first[0] || rawHeaders[start] == first[1]) &&
        platform::os::StartsWithAsciiText(rawHeaders.substr(start), name)) {
      const size_t valueStart = start + name.size();
      const size_t end = LineBreak(rawHeaders, valueStart);
      return std::string(rawHeaders.substr(valueStart, end - valueStart));
    }
    // On the last line without a break, end is the text's size; start then moves past it and the
    // loop stops.
    const size_t end = LineBreak(rawHeaders, start);
    // A CR LF pair ends one line: the empty one between them matches no name.
    start = end + (rawHeaders.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return {};
}

// Two passes: first the credentials inside URLs, then name=value pairs on the result.
// "x?user=a&password=b" becomes "x?user=a&password=...".
std::string MaskPasswords(std::string_view text) {
  // Without '@' there are no URL credentials, without '=' no name=value pairs: most trace
  // lines.
  if (text.find('@') == std::string_view::npos && text.find('=') == std::string_view::npos)
    return std::string(text);
  const std::string masked = MaskUrlCredentials(text);
  // name=value pairs, separated by & ? ; blanks or line ends, whose name names a password.
  std::string out;
  size_t position = 0;
  for (size_t equals; (equals = masked.find('=', position)) != std::string::npos;) {
    const size_t nameStart = masked.find_last_of("&?; \t\r\n", equals);
    // The name starts after the nearest separator, but never before position, so it cannot reach
    // back into text already copied.
    const size_t begin =
        nameStart == std::string::npos || nameStart < position ? position : nameStart + 1;
    const std::string_view name(masked.data() + begin, equals - begin);
    // Unlike a name, a value does not end at '?', so "password=a?b" is masked whole. Since the
    // search goes on from valueEnd, a second '=' inside the value is covered too.
    size_t valueEnd = masked.find_first_of("&; \t\r\n", equals + 1);
    if (valueEnd == std::string::npos) valueEnd = masked.size();
    out.append(masked, position, equals + 1 - position);
    // An empty value stays empty: "password=" gets no dots that would suggest a password was
    // there.
    if (ContainsPassword(name) && valueEnd > equals + 1)
      out.append("...");
    else
      out.append(masked, equals + 1, valueEnd - equals - 1);
    position = valueEnd;
  }
  out.append(masked, position, std::string::npos);
  return out;
}

namespace {

// Uses a fresh client for each call, so no headers, fields or credentials carry over to the next.
// The verb is compared exactly; one other than "POST" or "GET" sends nothing and returns an empty
// response.
std::string InvokeThrough(bool detectProxy, const std::string& verb, const std::string& url,
                          const std::string& userName, const std::string& password,
                          const std::string& headers, const std::string& formFields) {
  std::string response;
  try {
    TXMLHTTP http;
    http.AutoDetectProxy = detectProxy;
    http.RequestHeaders.SetText(headers);
    http.UserName = userName;
    http.Password = password;
    http.FormFields.SetText(formFields);
    if (verb == "POST")
      response = http.Post(url);
    else if (verb == "GET")
      response = http.Get(url);
  } catch (const Exception& e) {
    // The URL may carry credentials, so it is masked before it goes into the message.
    e.RaiseWithMessage("Cannot invoke http action (URL=" + MaskPasswords(url) + ") " + e.Message());
  }
  return response;
}

}  // namespace

// The global detection switch is read at the time of the call, so a change affects later requests
// only.
std::string Invoke(const std::string& verb, const std::string& url, const std::string& userName,
                   const std::string& password, const std::string& headers,
                   const std::string& formFields) {
  return InvokeThrough(DetectProxyOn.load(), verb, url, userName, password, headers, formFields);
}

std::string InvokeGet(const std::string& url) { return Invoke("GET", url, "", "", "", ""); }

// Leaves detection off whatever DetectProxyOn says; ResolvePACFile depends on that.
std::string InvokeGetDirect(const std::string& url) {
  return InvokeThrough(false, "GET", url, "", "", "", "");
}

}  // namespace zolt::XMLHTTP
