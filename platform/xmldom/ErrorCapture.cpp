/*
 * Gathers what libxml2 and libxslt report on a thread into the innermost live ErrorCapture. The
 * constructor saves the current libxml2 handlers and installs its own; the destructor puts the
 * saved ones back. libxml2 hands the capture to its handlers as their context, while the libxslt
 * handler finds it through the thread-local pointer, with enclosing captures linked by outer_.
 * Structured errors feed both the message text and the first error; generic and libxslt output
 * feeds the text alone.
 */
#include "platform/xmldom/ErrorCapture.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxslt/xsltutils.h>

#include <cstdarg>
#include <cstdio>

#include "platform/xmldom/LibXml.h"

namespace platform::xmldom::detail {
namespace {

thread_local ErrorCapture* activeCapture = nullptr;

// Lines longer than this are cut around the failure, so that a document written on one line
// does not put megabytes into an error message.
constexpr std::size_t kMaxSourceContext = 200;

std::string TrimLineBreaks(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The text of the line holding the parser's position, cut to a window around it.
std::string SourceLine(const xmlParserCtxt* parser) {
  if (!parser || !parser->input || !parser->input->base || !parser->input->cur) return {};
  const char* base = reinterpret_cast<const char*>(parser->input->base);
  const char* end = reinterpret_cast<const char*>(parser->input->end);
  const char* cur = reinterpret_cast<const char*>(parser->input->cur);
  if (cur > end) cur = end;
  const char* from = cur;
  while (from > base && from[-1] != '\n' && from[-1] != '\r') --from;
  const char* to = cur;
  while (to < end && *to != '\n' && *to != '\r') ++to;
  // With the position at byte 1000 of a 5000-byte line, the window runs from 800 to 1200. An edge
  // that falls inside a UTF-8 character moves towards the position, which drops that character
  // whole.
  if (static_cast<std::size_t>(cur - from) > kMaxSourceContext) {
    from = cur - kMaxSourceContext;
    while (from < cur && IsContinuationByte(*from)) ++from;
  }
  if (static_cast<std::size_t>(to - cur) > kMaxSourceContext) {
    to = cur + kMaxSourceContext;
    while (to > cur && IsContinuationByte(*to)) --to;
  }
  return std::string(from, to);
}

std::string Format(const char* format, va_list args) {
  va_list copy;
  // vsnprintf uses up the list it is given, so the measuring pass gets a copy and the writing pass
  // the original. "line %d" with 12 measures 7; the eighth byte holds the terminator until the
  // resize.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::string text(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<std::size_t>(n));
  return text;
}

}  // namespace

ErrorCapture::ErrorCapture()
    : outer_(activeCapture),
      savedStructuredContext_(xmlStructuredErrorContext),
      savedStructured_(xmlStructuredError),
      savedGenericContext_(xmlGenericErrorContext),
      savedGeneric_(xmlGenericError) {
  EnsureLibrary();
  activeCapture = this;
  xmlSetStructuredErrorFunc(this, &ErrorCapture::OnStructuredError);
  xmlSetGenericErrorFunc(this, &ErrorCapture::OnGenericError);
}

ErrorCapture::~ErrorCapture() {
  xmlSetStructuredErrorFunc(savedStructuredContext_, savedStructured_);
  xmlSetGenericErrorFunc(savedGenericContext_, savedGeneric_);
  // Captures on one thread must end in reverse order of their making, or this would point at one
  // already destroyed.
  activeCapture = outer_;
}

std::string ErrorCapture::Messages() const { return TrimLineBreaks(messages_); }

void ErrorCapture::OnStructuredError(void* self, xmlError* error) {
  auto* capture = static_cast<ErrorCapture*>(self);
  if (!capture || !error) return;
  const std::string message = TrimLineBreaks(Text(reinterpret_cast<xmlChar*>(error->message)));
  capture->messages_.append(message).append("\n");
  // Warnings go no further than the text, and a later error does not replace the first.
  if (capture->first_ || error->level < XML_ERR_ERROR) return;
  ParseError first;
  first.code = error->code != 0 ? error->code : XML_ERR_INTERNAL_ERROR;
  first.line = error->line;
  first.linePos = error->int2;
  first.url = error->file ? error->file : "";
  first.reason = message;
  const bool fromParser = error->domain == XML_FROM_PARSER || error->domain == XML_FROM_NAMESPACE ||
                          error->domain == XML_FROM_IO || error->domain == XML_FROM_DTD;
  // Other domains, such as XPath, pass a context of another type in ctxt, so the cast must stay
  // behind this test.
  if (fromParser) first.srcText = SourceLine(static_cast<const xmlParserCtxt*>(error->ctxt));
  capture->first_ = std::move(first);
}

void ErrorCapture::OnGenericError(void* self, const char* format, ...) {
  auto* capture = static_cast<ErrorCapture*>(self);
  if (!capture) return;
  va_list args;
  va_start(args, format);
  // One message can arrive in several calls, so the pieces are joined as they come, with no line
  // break added.
  capture->messages_.append(Format(format, args));
  va_end(args);
}

void ErrorCapture::OnXsltError(void*, const char* format, ...) {
  ErrorCapture* capture = activeCapture;
  if (!capture) return;  // nothing listens on this thread: drop it
  va_list args;
  va_start(args, format);
  capture->messages_.append(Format(format, args));
  va_end(args);
}

void InstallXsltErrorSink() { xsltSetGenericErrorFunc(nullptr, &ErrorCapture::OnXsltError); }

}  // namespace platform::xmldom::detail
