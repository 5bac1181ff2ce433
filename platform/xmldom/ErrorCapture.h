#pragma once
// Internal to platform/xmldom: collects the errors that libxml2 and libxslt report on this
// thread while the capture lives, instead of letting them reach standard error.
//
// Captures nest; each lives on one thread and restores the previous handlers when it ends.

#include <libxml/xmlerror.h>

#include <optional>
#include <string>

#include "platform/xmldom/ParseError.h"

namespace platform::xmldom::detail {

class ErrorCapture {
 public:
  ErrorCapture();
  ~ErrorCapture();
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  // The first error (not warning) reported, as a parse error; nothing when none was reported.
  const std::optional<ParseError>& First() const { return first_; }
  // Every message reported (errors and warnings), one per line, without a final line break.
  std::string Messages() const;

 private:
  static void OnStructuredError(void* self, xmlError* error);
  static void OnGenericError(void* self, const char* format, ...);
  static void OnXsltError(void* ctx, const char* format, ...);
  friend void InstallXsltErrorSink();

  std::optional<ParseError> first_;
  std::string messages_;
  ErrorCapture* outer_;
  void* savedStructuredContext_;
  xmlStructuredErrorFunc savedStructured_;
  void* savedGenericContext_;
  xmlGenericErrorFunc savedGeneric_;
};

// Routes libxslt's process-wide error output to the capture active on the calling thread.
// Called once by the XSLT set-up.
void InstallXsltErrorSink();

}  // namespace platform::xmldom::detail
