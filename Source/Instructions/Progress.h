#pragma once
// Progress: turns a long-running request into a page that the browser shows while the request
// still works. Each run is one step of the request's page: the first writes the header
// template (ZOLT_Progress.Header.html), every step that is due writes one script line calling
// the page's functions
//   <script>SPC(current,max);SPBW(percent);SPL('label');STI('time information');</script>
// and the step that reaches the maximum writes the last line (with STE('end label') and the
// EndScript code) and the footer template (ZOLT_Progress.Footer.html). Everything goes straight
// to the client (IXMLRequest::WriteString) after the response was started with gzip off.
//
// The counter (ZOLT_Progress.Current), the maximum it was compared with (ZOLT_Progress.Max) and
// the start (ZOLT_Progress.Start) live in the request's context, so every Progress run of a
// request advances the same page. The last line and the footer are written once: a later run
// whose previous count had reached the maximum counts on but writes nothing.
//
// Escaping: every text between quotes in a line is escaped for a script string
// (XMLUtils::EscapeScriptString: line breaks dropped, quotes and backslashes escaped, '<' as
// \x3C), and so are the macro values expanded into EndScript, so that no value can end the
// string or the script element; macro values expanded into the templates are HTML-escaped.
//
// Errors: "TProgress.DoProcess - File not found: <file>" for a missing template, the request
// error ERR_MAXFIELD_EQUALS_ZERO for a maximum of 0, "TProgress.DoProcess - StepValue must not
// be 0" in VALUE mode with StepValue 0; any failure of a step adds "TProgress.DoProcess -
// <name>" to the request's error trace and is raised again. A failed preparation adds
// "TProgress.PrepareFromDOMElement - Name=<name>". The instruction runs no children; it serves
// one request at a time (LastTime is its own).

#include <cstdint>
#include <string>
#include <string_view>

#include "Source/Core/XMLContext.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Server/Gram/XMLInstruction.h"

namespace zolt {

class TProgress : public TXMLInstruction {
 public:
  TProgress();

  void PrepareFromDOMElement(const IXMLCursor::Ref& node) override;
  // One step of the page.
  void DoProcess(IXMLContext* context, const IXMLCursor::Ref& input,
                 const IXMLCursor::Ref& output) override;

  // fileName in folder, else in the application's root folder's "XML" folder (not checked).
  static void GetTemplateFileName(std::string_view fileName, std::string_view folder,
                                  std::string& fullName);
  // Starts the response with gzip off (context ZOLT_GZIP "0"), sets the context values
  // ZOLT_Portal, ZOLT_SkinPath, ZOLT_PictosPath and ZOLT_ProgressBodyClass, and writes the
  // template file (8-bit text) with its macros expanded against context.
  static void WriteTemplate(IXMLRequest2& request, IXMLContext& context,
                            const std::string& fileName);

  std::string EndLabel;
  std::string EndScript;
  std::string MaxField;
  std::string ProgressLabel;
  int32_t StepInterval = 1000;  // ms
  int32_t StepValue = 1;
  std::string UpdateMode;  // upper-cased; VALUE steps by count, anything else by time
  int32_t Current = 0;
  double StartTime = 0;
  double LastTime = 0;  // 0 after the header

 private:
  void Step(IXMLRequest2& request, IXMLContext& context);
};

}  // namespace zolt
