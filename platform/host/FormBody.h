#pragma once
// A request body read as a form while it arrives, for the HTTP server: URL-encoded fields, or
// the parts of a multipart/form-data body (plain fields and uploaded files). Values are handed
// on in pieces as their bytes come, so that a large value or upload never sits whole in memory;
// only a field's name (at most 64 KiB) and a part's head (at most 16 KiB) are held. Bytes are
// passed as they are: a NUL in a name or value is kept, for the server to refuse in its own
// words. One object per request, used by one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform::host {

// One piece of a form's field or file as the body arrives. A field's or file's bytes come in one
// or more pieces; offset is where this piece starts in the field's value (0 starts a new field
// or file). The views hold only during the sink's call.
struct TFormPiece {
  std::string_view name;  // the field's name, decoded; may hold any byte, NUL included
  // a file part's file name as sent (may hold NUL); null for a plain field
  const std::string* fileName;
  std::string_view contentType;  // a file part's Content-Type; empty when none
  std::string_view data;
  uint64_t offset;
};
// Returns false to stop the parse (the body is then refused).
using TFormSink = std::function<bool(const TFormPiece&)>;

class TFormBody {
 public:
  // A parser for the request's Content-Type, or null when the body is not a form (neither
  // application/x-www-form-urlencoded nor multipart/form-data, compared case-insensitively,
  // parameters allowed: "application/x-www-form-urlencoded; charset=UTF-8"), or a multipart type
  // without a usable boundary (then the server keeps the body as raw content, as it does for any
  // other type).
  static std::unique_ptr<TFormBody> For(std::string_view contentType, TFormSink sink);
  virtual ~TFormBody() = default;
  // The body's next bytes, split anywhere. False once the body is malformed or the sink said
  // stop.
  virtual bool Feed(std::string_view bytes) = 0;
  // The body's end. False when it ended inside a part (multipart without its closing delimiter)
  // or the body was malformed before.
  virtual bool Finish() = 0;
};

}  // namespace platform::host
