// XMLMessenger: the command words, the error codes, the presence words and the text routines
// shared by the notification client and the switchboard sessions.

#include <algorithm>
#include <array>
#include <cstring>

#include "Source/Core/XMLUtilsText.h"
#include "Source/Net/XMLMessenger.h"
#include "platform/os/AsciiCase.h"

namespace zolt::XMLMessenger {

namespace {

// The position of a word is the number StatusIndex returns and StatusWord takes, so reordering the
// list changes what stored or passed numbers mean. FLN must stay at index 1, because StatusIndex
// returns a literal 1 for unknown words.
constexpr std::array<const char*, 9> kStatusWords = {"NLN", "FLN", "HDN", "BSY", "IDL",
                                                     "BRB", "AWY", "PHN", "LUN"};

// IsCommand raises its input to upper case before comparing, so an entry with a lower-case letter
// would never match. The order is free, as the search is linear.
constexpr std::array<const char*, 30> kCommands = {
    "ACK", "ADD", "ANS", "BLP", "BPR", "BYE", "CAL", "CHG", "CHL", "CVR",
    "FLN", "GTC", "INF", "ILN", "IRO", "JOI", "LSG", "LST", "MSG", "NAK",
    "NLN", "OUT", "PRP", "QRY", "REM", "RNG", "SYN", "USR", "VER", "XFR"};

struct TErrorCode {
  const char* code;
  const char* text;
};

// The size must equal the number of rows. A larger size compiles but fills the rest with null
// pointers, which ErrorText would then compare as strings.
constexpr std::array<TErrorCode, 38> kErrors = {{
    {"200", "Syntax error."},
    {"201", "Invalid parameter."},
    {"205", "Invalid User."},
    {"206", "FQDN Missing."},
    {"207", "Already logged in."},
    {"208", "Invalid UserName."},
    {"209", "Invalid Friendly Name."},
    {"210", "List is full."},
    {"215", "Already there."},
    {"216", "Not on list."},
    {"217", "Session opening error."},
    {"218", "Already in the mode."},
    {"219", "Already in opposite list."},
    {"280", "Switchboard failed."},
    {"281", "Transfer failed."},
    {"300", "Required fields are missing."},
    {"302", "Not logged in."},
    {"500", "Internal Server Error."},
    {"501", "Database Server Error."},
    {"510", "File Operation Error."},
    {"520", "Memory Allocation Error."},
    {"540", "Challenge error."},
    {"600", "Server is busy."},
    {"601", "Server is unavailable."},
    {"602", "Notification Server is down."},
    {"603", "Database Connection Error."},
    {"604", "Server is going down."},
    {"707", "Connection Creation Error."},
    {"711", "Write is being blocked."},
    {"712", "Session Overload."},
    {"713", "User is too active."},
    {"714", "Too many sessions."},
    {"715", "Unexpected Error."},
    {"717", "Bad Friend File."},
    {"911", "Authentication Failed."},
    {"913", "Command not allowed while Offline."},
    {"920", "Not accepting new users."},
    {"921", "Already logged in."},
}};

// The characters that URLEncode escapes.
constexpr std::string_view kEscaped = " \"#%<>[\\]^`{|}~";

// Only upper-case digits count, which is the form URLEncode writes. The -1 for anything else makes
// URLDecode drop the escape.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The part of message before (header) or after (body) its first empty line.
std::string MessagePart(std::string_view message, bool body) {
  std::string result;
  bool inBody = false;
  for (const std::string& line : Split(message, "\r\n")) {
    // Only the first empty line is the divider and belongs to neither part; later ones are body
    // text. For "A\r\n\r\nB" the header is "A\r\n" and the body "B\r\n". Without an empty line the
    // whole message is header and the body is empty.
    if (!inBody && line.empty()) {
      inBody = true;
      continue;
    }
    if (inBody == body) result += line + "\r\n";
  }
  return result;
}

// Replaces the text of field index (from 0) of a space-separated line by "...".
std::string MaskField(std::string_view line, size_t index) {
  std::vector<std::string> fields = Split(line, " ");
  // A line too short to have the field comes back unchanged. Otherwise Split keeps empty pieces,
  // so joining with single blanks restores the spacing around the masked field.
  if (fields.size() <= index) return std::string(line);
  fields[index] = "...";
  std::string result;
  for (size_t i = 0; i < fields.size(); ++i) result += (i ? " " : "") + fields[i];
  return result;
}

// Replaces the value of every item "name=value" (up to the next ',', CR or LF) by "...".
std::string MaskItem(std::string text, std::string_view name) {
  size_t at = 0;
  while ((at = text.find(name, at)) != std::string::npos) {
    const size_t start = at + name.size();
    // find_first_of gives npos when the value runs to the end of the text, and min turns that into
    // the text's length. With name ",pwd=", "x,pwd=abc,y" has start 6 and end 9 and becomes
    // "x,pwd=...,y".
    const size_t end = std::min(text.find_first_of(",\r\n", start), text.size());
    text.replace(start, end - start, "...");
    // The search goes on behind the three dots just written, so the same item is not found again
    // and the loop ends.
    at = start + 3;
  }
  return text;
}

}  // namespace

// The comparison is case-sensitive. An unknown or empty word counts as FLN, index 1.
int StatusIndex(std::string_view word) {
  for (size_t i = 0; i < kStatusWords.size(); ++i)
    if (word == kStatusWords[i]) return static_cast<int>(i);
  return 1;
}

// An index outside the table, such as -1 or 9, gives FLN, in line with the fallback of
// StatusIndex.
std::string StatusWord(int index) {
  return index >= 0 && index < static_cast<int>(kStatusWords.size()) ? kStatusWords[index] : "FLN";
}

// The whole trimmed text must be the command: " msg " matches, "MSG 1" does not.
bool IsCommand(std::string_view text) {
  const std::string word = platform::os::AsciiUpperCase(Trimmed(text));
  return std::any_of(kCommands.begin(), kCommands.end(),
                     [&](const char* command) { return word == command; });
}

std::string ErrorText(std::string_view code) {
  for (const TErrorCode& error : kErrors)
    if (code == error.code) return error.text;
  return "Unknown error code";
}

std::vector<std::string> Split(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  // An empty separator has to be caught here: find would match it at start each time, start would
  // not advance and the loop would never end. Empty text gives no pieces at all, not one empty
  // piece.
  if (text.empty() || separator.empty()) {
    if (!text.empty()) pieces.emplace_back(text);
    return pieces;
  }
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      // The rest after the last separator is always added, even when empty: "a,,b" gives "a", "",
      // "b", and "a," gives "a", "". MessagePart and MaskField rely on these empty pieces.
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

void Split(std::string_view text, std::string_view separator, TWideStrings& list) {
  list.Clear();
  for (const std::string& piece : Split(text, separator)) list.Add(piece);
}

std::string Trimmed(std::string_view text) { return std::string(platform::os::TrimmedAscii(text)); }

// Without a blank, find gives npos and substr returns the whole text. A leading blank gives an
// empty word.
std::string FirstWord(std::string_view text) { return std::string(text.substr(0, text.find(' '))); }

// The length is the fourth field: "MSG a b 120" gives 120. Fewer fields, a field that is not a
// number and a negative one all give 0.
int MessageLength(std::string_view line) {
  const std::vector<std::string> fields = Split(Trimmed(line), " ");
  if (fields.size() < 4) return 0;
  return std::max(0, XMLUtils::StrToIntDef(fields[3], 0));
}

// Empty text passes, since all_of over nothing is true. A sign, a blank or a decimal point fails.
bool IsNumber(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string HeaderPart(std::string_view message) { return MessagePart(message, false); }

std::string BodyPart(std::string_view message) { return MessagePart(message, true); }

std::string HeaderValue(std::string_view message, std::string_view name) {
  for (const std::string& line : Split(message, "\r\n")) {
    const size_t colon = line.find(':');
    // The empty line that ends the header has no colon, so the search stops there and returns that
    // empty line. Body lines are therefore not taken for headers.
    if (colon == std::string::npos) return line;
    if (std::string_view(line).substr(0, colon) == name) return Trimmed(line.substr(colon + 1));
  }
  return {};
}

std::string MIMEVersion(std::string_view message) { return HeaderValue(message, "MIME-Version"); }

std::string ContentType(std::string_view message) {
  const std::string value = HeaderValue(message, "Content-Type");
  return value.substr(0, value.find(';'));
}

std::string Charset(std::string_view message) {
  const std::string value = HeaderValue(message, "Content-Type");
  const size_t semicolon = value.find(';');
  if (semicolon == std::string::npos) return {};
  std::string charset = Trimmed(value.substr(semicolon + 1));
  // The 8 is the length of "charset=". From "text/plain; charset=UTF-8" the part behind the
  // semicolon is trimmed to "charset=UTF-8" and cut to "UTF-8".
  if (charset.find("charset=") != std::string::npos) charset.erase(0, 8);
  return charset;
}

std::string URLEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    // '%' is itself in the set, so a literal one survives the way back through URLDecode: "100% a"
    // becomes "100%25%20a". Bytes outside ASCII pass unchanged.
    if (kEscaped.find(c) == std::string_view::npos) {
      result += c;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    result += '%';
    result += kHex[byte >> 4];
    result += kHex[byte & 15];
  }
  return result;
}

std::string URLDecode(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A '%' with fewer than two characters behind it is kept as plain text, so "50%2" stays as it
    // is.
    if (text[i] != '%' || i + 2 >= text.size()) {
      result += text[i];
      continue;
    }
    // A '%' with two characters after it: one of the escapes, or dropped with them.
    const int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
    if (high >= 0 && low >= 0) {
      const char c = static_cast<char>(high * 16 + low);
      // Only characters URLEncode would escape are restored. "%20" becomes a blank, while "%41"
      // and "%0A" vanish, so no line break can enter through an escape.
      if (kEscaped.find(c) != std::string_view::npos) result += c;
    }
    i += 2;
  }
  return result;
}

// The hash runs over the challenge followed directly by the key; swapping the two or putting
// anything between them changes the answer.
std::string ChallengeAnswer(std::string_view challenge, std::string_view clientKey) {
  return XMLUtils::MD5(std::string(challenge) + std::string(clientKey));
}

std::string MaskSecrets(std::string_view text) {
  const std::vector<std::string> fields = Split(Trimmed(text), " ");
  // Blank text splits into no fields, so reading fields[0] without this test would be out of
  // range.
  const std::string word = fields.empty() ? "" : fields[0];
  // USR n TWN S <ticket>
  if (word == "USR" && fields.size() >= 5 && fields[2] == "TWN" && fields[3] == "S")
    return MaskField(text, 4);
  // A switchboard login: USR n <address> <ticket>; ANS n <address> <ticket> <session id>
  if ((word == "USR" && fields.size() == 4) || (word == "ANS" && fields.size() >= 5))
    return MaskField(text, 3);
  // XFR n SB <address> CKI <ticket>
  if (word == "XFR" && fields.size() >= 6 && fields[2] == "SB") return MaskField(text, 5);
  // RNG <session> <address> CKI <ticket> <caller> <name>
  if (word == "RNG" && fields.size() >= 5) return MaskField(text, 4);
  // Lines that fit none of the layouts above are searched for named items instead. The comma in
  // ",pwd=" is part of the match, so the item must follow another one.
  std::string masked = MaskItem(std::string(text), ",pwd=");
  return MaskItem(std::move(masked), "from-PP=");
}

}  // namespace zolt::XMLMessenger
