/*
 * Builds the text that goes before and around an answer's body: the status line, the header block
 * and the frames of a chunked body. AnswerHead filters the handler's headers first, then adds its
 * own Date and framing lines, so the framing given by the caller is the only one sent. The
 * functions keep no state and append to or return plain strings; sending them is left to the
 * caller.
 */
#include "platform/host/HttpAnswer.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <utility>

#include "platform/os/AsciiCase.h"

namespace platform::host {
namespace {

constexpr std::pair<unsigned, std::string_view> kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
};

// The table is searched from start to end, so its order does not matter; a status it lacks, such
// as 299, gets "Unknown".
std::string_view ReasonPhrase(unsigned status) {
  const auto found = std::find_if(std::begin(kReasons), std::end(kReasons),
                                  [&](const auto& reason) { return reason.first == status; });
  return found == std::end(kReasons) ? std::string_view("Unknown") : found->second;
}

// The current time as an HTTP date (RFC 9110 IMF-fixdate), whatever the locale.
std::string NowHttpDate() {
  // The names are spelled out here because strftime would take them from the locale; tm_wday
  // counts from Sunday as 0 and tm_mon from January as 0.
  static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t now = ::time(nullptr);
  tm fields{};
  ::gmtime_r(&now, &fields);
  // The date takes 29 characters and a terminating NUL, as in "Sun, 06 Nov 1994 08:49:37 GMT".
  char text[32];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[fields.tm_wday],
                fields.tm_mday, kMonths[fields.tm_mon], fields.tm_year + 1900, fields.tm_hour,
                fields.tm_min, fields.tm_sec);
  return text;
}

bool BreaksTheBlock(std::string_view text) {
  // The length 3 is given because a view made from the bare literal would end at its NUL and never
  // look for one.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

void AppendLine(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(value).append("\r\n");
}

}  // namespace

bool StatusHasBody(unsigned status) { return status >= 200 && status != 204 && status != 304; }

std::string AnswerHead(unsigned status, const TFieldList& headers, const THttpFraming& framing,
                       const std::function<void(std::string_view)>& report) {
  std::string out;
  out.reserve(256);
  // The status must have three digits: exactly three characters are copied into the line, and no
  // terminator is written.
  char code[4];
  std::to_chars(code, code + 3, status);
  out.append("HTTP/1.1 ").append(code, 3).append(" ").append(ReasonPhrase(status)).append("\r\n");
  bool dated = false;
  for (const auto& [name, value] : headers) {
    // A line break in a name or value would let it start a header of its own or end the block
    // early, and a colon in a name would move where the value starts. The rest of the headers
    // still go out.
    if (name.empty() || BreaksTheBlock(name) || BreaksTheBlock(value) ||
        name.find(':') != std::string::npos) {
      if (report) report("THttpWebResponse.SendResponse - header refused: " + name);
      continue;
    }
    // The framing is the server's: a handler's own would contradict it.
    if (platform::os::SameAsciiText(name, "Content-Length") ||
        platform::os::SameAsciiText(name, "Transfer-Encoding") ||
        platform::os::SameAsciiText(name, "Connection"))
      continue;
    // Set only for a header that passed the checks above, so an answer whose Date was refused
    // still gets one.
    dated = dated || platform::os::SameAsciiText(name, "Date");
    AppendLine(out, name, value);
  }
  if (!dated) AppendLine(out, "Date", NowHttpDate());
  if (framing.length) AppendLine(out, "Content-Length", std::to_string(*framing.length));
  if (framing.chunked) AppendLine(out, "Transfer-Encoding", "chunked");
  // Closing wins when both flags are set, so at most one Connection line is written.
  if (framing.close)
    AppendLine(out, "Connection", "close");
  else if (framing.keepAliveHeader)
    AppendLine(out, "Connection", "Keep-Alive");
  out.append("\r\n");
  return out;
}

void AppendChunk(std::string& out, std::string_view bytes) {
  if (bytes.empty()) return;
  // Sixteen hexadecimal digits hold any 64-bit size, so the conversion cannot run out of room;
  // 65536 bytes are announced as "10000".
  char size[16];
  const auto [end, error] = std::to_chars(size, size + sizeof size, bytes.size(), 16);
  out.append(size, end).append("\r\n").append(bytes).append("\r\n");
}

}  // namespace platform::host
