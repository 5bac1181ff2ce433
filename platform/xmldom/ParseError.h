#pragma once
// What a failed parse reports, in the shape of the original DOM's parse-error object.

#include <string>

namespace platform::xmldom {

struct ParseError {
  int code = 0;         // 0 when the parse succeeded
  int line = 0;         // 1-based line of the failure; 0 when unknown (a file that cannot be read)
  int linePos = 0;      // character position in that line
  std::string url;      // the file name; empty for a text
  std::string srcText;  // the text of the failing line (cut around the failure when very long)
  std::string reason;   // the parser's explanation

  bool Failed() const { return code != 0; }
};

}  // namespace platform::xmldom
