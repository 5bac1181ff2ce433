// The request's operations on the host's response: cookies, content and its type, headers and
// dates, streamed files, and the final sending with its gzip content encoding.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

#include "Source/Core/GZipLib.h"
#include "Source/Core/WideStrings.h"
#include "Source/Core/XMLGlobals.h"
#include "Source/Core/XMLRequest.h"
#include "Source/Core/XMLUtilsCharset.h"
#include "Source/Core/XMLUtilsContext.h"
#include "Source/Core/XMLUtilsErrors.h"
#include "Source/Core/XMLUtilsFiles.h"
#include "Source/Core/XMLUtilsStats.h"
#include "Source/Core/XMLUtilsText.h"
#include "platform/host/FileContentStream.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/CodePage.h"
#include "platform/os/Files.h"
#include "platform/os/SystemError.h"

namespace zolt {
namespace {

constexpr std::string_view kCategory = "TXMLRequest";
constexpr std::string_view kEncodingTrace = "TXMLRequest.SendResponse.ProcessContentEncoding - ";

// A header name or value without CR and LF, so that a value from outside can never start a
// header of its own.
std::string HeaderText(std::string_view text) {
  std::string clean(text);
  std::erase_if(clean, [](char c) { return c == '\r' || c == '\n'; });
  return clean;
}

// The text of an answer with this content type: in XML, each character that XML cannot carry
// (a control character from a request value) as '?', as in a value read from a database, so that
// every XML or SOAP answer, a fault included, stays well-formed.
std::string AnswerCharacters(std::string_view text, std::string_view contentType) {
  return XMLUtils::IsXMLType(contentType) ? XMLUtils::XMLCharacters(text) : std::string(text);
}

// Whether an Accept-Encoding value takes gzip: it names gzip (gzip, x-gzip, in any case) with
// a weight other than 0, which refuses a coding (RFC 9110 12.4.2).
bool AcceptsGzip(std::string_view accepted) {
  const std::string upper = WideUpperCase(accepted);
  for (size_t at = upper.find("GZIP"); at != std::string::npos; at = upper.find("GZIP", at)) {
    const size_t end = std::min(upper.find(',', at), upper.size());
    const std::string_view parameters = std::string_view(upper).substr(at + 4, end - at - 4);
    const size_t weight = parameters.find("Q=");
    if (weight == std::string_view::npos) return true;
    std::string_view value = parameters.substr(weight + 2);
    value = value.substr(0, value.find_first_of(" \t;"));
    // "0", "0.", "0.0" ... to "0.000": zero.
    if (value.empty() || value.front() != '0' || value.find_first_not_of("0.") != value.npos)
      return true;
    at = end;
  }
  return false;
}

// The part of a path after its last '/'.
std::string FileNameOf(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

std::string FirstLine(std::string_view text) {
  return std::string(text.substr(0, text.find('\r')));
}

// Pushes a call-stack line while CallStackOn is set and pops it when the scope ends.
class TCallStackEntry {
 public:
  TCallStackEntry(IXMLRequest& request, std::string_view line)
      : request_(request), pushed_(CallStackOn) {
    if (pushed_) request_.Stack(line);
  }
  ~TCallStackEntry() {
    if (pushed_) request_.Unstack();
  }
  TCallStackEntry(const TCallStackEntry&) = delete;
  TCallStackEntry& operator=(const TCallStackEntry&) = delete;

 private:
  IXMLRequest& request_;
  bool pushed_;
};

// The file to stream, as a stream (its bytes in memory with inMemory, else the open file), with
// its entry information. Failures are re-raised with the context line "ERR_LOADING_FILE".
platform::host::TContentStream OpenStreamedFile(const std::string& fileName, bool inMemory,
                                                platform::os::FileInfo& info) {
  try {
    if (const int error = platform::os::GetFileInfo(fileName, info); error != 0)
      throw EInOutError("Cannot open file " + fileName + " " +
                        platform::os::SystemErrorMessage(error));
    if (info.IsFolder) throw EInOutError("Cannot open file " + fileName + ": a folder");
    if (inMemory)
      return std::make_shared<std::istringstream>(XMLUtils::ReadAnsiStringFromFile(fileName));
    // The host sends a file stream from its descriptor.
    auto file = std::make_shared<platform::host::TFileContentStream>(fileName);
    if (!file->is_open() || !*file) throw EInOutError("Cannot open file " + fileName);
    return file;
  } catch (const Exception& e) {
    XMLUtils::Reraise(e, "ERR_LOADING_FILE");
  }
}

}  // namespace

void TXMLRequest::SetCookie(std::string_view name, std::string_view value, std::string_view domain,
                            std::string_view path, TDateTime expires) {
  platform::host::TCookie cookie{.Name = std::string(name),
                                 .Value = std::string(value),
                                 .Domain = std::string(domain),
                                 .Path = std::string(path)};
  if (expires != 0) cookie.Expires = expires;
  // The session's cookies are no business of the page's scripts, nor of requests from other
  // sites, not even of a link followed from another site's page.
  if (IsSessionCookieName(name)) {
    cookie.HttpOnly = true;
    cookie.SameSite = "Strict";
  }
  AddCookie(std::move(cookie));
}

bool TXMLRequest::IsSessionCookieName(std::string_view name) {
  const std::string upper = WideUpperCase(name);
  return XMLUtils::IsSecretName(name) || upper == "ZOLT_USERID" || upper == "ZOLT_USERNAME";
}

void TXMLRequest::AddCookie(platform::host::TCookie cookie) {
  // A site served over TLS keeps every cookie off plain connections.
  cookie.Secure = InitParamIsOn("ZOLT_SecureCookies");
  if (HasLiveResponse()) webResponse_->AddCookie(std::move(cookie));
}

void TXMLRequest::SetCookieValue(std::string_view name, std::string_view value) {
  constexpr double kCookieDays = 1000;
  SetCookie(name, value, {}, initParams_ ? initParams_->GetValue("ZOLT_CookiesPath") : "",
            wallClock_.Now() + kCookieDays);
}

void TXMLRequest::SetContent(std::string_view text) {
  if (async_) return;
  content_ = text;
  // An answer sent and then written straight to the client (a progress page) has gone out:
  // nothing set later (the action's output document) follows it.
  if (webResponse_ && !(sendDeferred_ && answerStarted_)) PutContent(text);
}

void TXMLRequest::PutContent(std::string_view text) {
  // An answer names its type, so that its charset is named too: the type is taken from the text
  // when nobody set one.
  if (webResponse_->ContentType().empty() && !text.empty())
    webResponse_->SetContentType(XMLUtils::TypeOfText(text));
  // Once bytes have gone out, the rest of the answer keeps their encoding.
  const std::string encoding = answerStarted_
                                   ? answerEncoding_
                                   : XMLUtils::AnswerEncoding(text, webResponse_->ContentType());
  webResponse_->SetContent(
      XMLUtils::EncodeAnswer(AnswerCharacters(text, webResponse_->ContentType()), encoding));
  SetAnswerEncoding(encoding);
}

void TXMLRequest::SetAnswerEncoding(const std::string& encoding) {
  answerEncoding_ = encoding;
  webResponse_->SetContentType(XMLUtils::WithCharset(webResponse_->ContentType(), encoding));
}

void TXMLRequest::SetContentStream(platform::host::TContentStream stream) {
  if (HasLiveResponse()) contentStream_ = std::move(stream);
}

void TXMLRequest::SetContentType(std::string_view type) {
  if (!HasLiveResponse()) return;
  webResponse_->SetContentType(HeaderText(type));
  // The content already set follows the type's charset, or gives the type its own.
  if (!content_.empty())
    PutContent(content_);
  else if (answerStarted_)
    SetAnswerEncoding(answerEncoding_);
}

void TXMLRequest::SetCustomHeader(std::string_view name, std::string_view value) {
  if (HasLiveResponse()) webResponse_->SetCustomHeader(HeaderText(name), HeaderText(value));
}

void TXMLRequest::SetDate(TDateTime value) {
  if (HasLiveResponse()) webResponse_->SetDate(value);
}

void TXMLRequest::SetExpires(TDateTime value) {
  if (HasLiveResponse()) webResponse_->SetExpires(value);
}

void TXMLRequest::SetLastModified(TDateTime value) {
  if (HasLiveResponse()) webResponse_->SetLastModified(value);
}

void TXMLRequest::Redirect(std::string_view url) {
  if (HasLiveResponse()) webResponse_->SendRedirect(HeaderText(url));
}

void TXMLRequest::WriteString(std::string_view text) {
  if (!HasLiveResponse() || !webRequest_) return;
  // The first write sends the headers: they name the type and the encoding of everything that
  // follows, the type taken from the text when nobody set one.
  if (!answerStarted_) {
    if (webResponse_->ContentType().empty())
      webResponse_->SetContentType(XMLUtils::TypeOfText(text));
    SetAnswerEncoding(XMLUtils::AnswerEncoding(text, webResponse_->ContentType()));
    answerStarted_ = true;
  }
  webRequest_->WriteString(
      XMLUtils::EncodeAnswer(AnswerCharacters(text, webResponse_->ContentType()), answerEncoding_));
}

void TXMLRequest::StreamFile(const std::string& fileName, bool immediately) {
  if (!XMLUtils::FileExists(fileName))
    throw Exception("There is no file to be streamed for this attachment/URL.");
  if (immediately)
    InternalStreamFile(fileName, true);
  else
    streamFileName_ = fileName;
}

void TXMLRequest::InternalStreamFile(const std::string& fileName, bool inMemory) {
  try {
    platform::os::FileInfo info;
    platform::host::TContentStream stream = OpenStreamedFile(fileName, inMemory, info);

    std::string name = context_->GetValue("ZOLT_OutputFileName");
    if (name.empty()) name = FileNameOf(fileName);

    std::string type = context_->GetValue("ZOLT_OutputContentType");
    std::filesystem::path shown(name);
    if (WideUpperCase(shown.extension().string()) == ".EML") {
      if (InitParamIsOn("ZOLT_EMLtoMHT") || context_->GetValue("ZOLT_EMLtoMHT") == "1")
        name = shown.replace_extension(".mht").string();
      if (type.empty()) type = "message/rfc822";
    } else if (type.empty()) {
      type = "application/octet-stream";
    }

    std::string disposition = context_->GetValue("ZOLT_OutputContentDisposition");
    if (disposition.empty())
      disposition = std::string(type == "application/force-download" ? "attachment" : "inline") +
                    "; " + XMLUtils::FileNameParameters(name) +
                    "; size=" + std::to_string(info.Size) + ";";

    SetDate(wallClock_.Now());
    SetContentType(type);
    SetExpires(0);
    SetLastModified(platform::os::LocalDateTime(info.ModifiedSeconds, info.ModifiedNanoseconds));
    SetCustomHeader("Content-Disposition", disposition);
    contentStream_ = std::move(stream);
  } catch (const std::exception& e) {
    // The client learns which file failed and the kind of failure, never the server's folders
    // or the system's message: those go to the trace.
    if (TraceErrorOn)
      TraceError(TraceLog, this, kCategory,
                 "InternalStreamFile - FileName=" + fileName + " - " + e.what());
    if (HasLiveResponse()) {
      PutContent("Error while streaming file " + FileNameOf(fileName) +
                 "\r\nError message: " + FirstLine(e.what()));
      webResponse_->SendResponse();
    }
    throw;
  }
}

bool TXMLRequest::GZipOffered() const {
  return InitParamIsOn("ZOLT_GZIP") && context_->GetValue("ZOLT_GZIP") != "0";
}

bool TXMLRequest::GZipApplies() const {
  return GZipOffered() && AcceptsGzip(context_->GetValue("Request.AcceptEncoding"));
}

void TXMLRequest::CompressIntoResponse(std::istream& source) {
  const auto trace = [&](std::string_view text) {
    if (TraceDetailOn) TraceDetail(TraceLog, this, kCategory, std::string(kEncodingTrace) += text);
  };
  trace("GZIP Enabled and Suppoted by browser => Content returned with GZIP content-encoding");
  const std::string setting = initParams_ ? initParams_->GetValue("ZOLT_GZIPCompression") : "";
  const char level = setting.empty() ? '3' : setting.front();

  auto output = std::make_shared<std::stringstream>();
  source.clear();
  source.seekg(0, std::ios::end);
  const int64_t sourceSize = source.tellg();
  source.seekg(0);
  trace("Before GZipCompressStream");
  const int64_t start = XMLUtils::PerformanceCounter();
  try {
    GZipLib::GZipCompressStream(source, *output, level);
  } catch (...) {
    if (XMLUtils::StatsOn) XMLUtils::UpdateStats(GZipStats, start);
    throw;
  }
  if (XMLUtils::StatsOn) XMLUtils::UpdateStats(GZipStats, start);
  const int64_t milliseconds =
      static_cast<int64_t>(std::trunc(XMLUtils::ElapsedSeconds(start) * 1000));
  trace("After GZipCompressStream");

  const int64_t outputSize = output->tellp();
  output->seekg(0);
  webResponse_->SetContentStream(output);
  const int64_t rate =
      sourceSize == 0
          ? 0
          : static_cast<int64_t>(std::trunc(100 - static_cast<double>(outputSize) /
                                                      static_cast<double>(sourceSize) * 100));
  trace("GZIP - Original Size: " + std::to_string(sourceSize) +
        " Compressed Size: " + std::to_string(outputSize) + " Rate: " + std::to_string(rate) +
        " % in " + std::to_string(milliseconds) + "ms");
  webResponse_->SetContentEncoding("gzip");
}

void TXMLRequest::SendResponse() {
  const TCallStackEntry entry(*this, "TXMLRequest.SendResponse");
  if (!HasLiveResponse() || context_->GetValue("ZOLT_SkipSendResponse") == "1") return;
  const bool head = isHEAD_;

  if (!streamFileName_.empty()) {
    const std::string fileName = std::exchange(streamFileName_, {});
    if (!head) InternalStreamFile(fileName, false);
  }
  if (contentStream_) {
    platform::host::TContentStream stream = std::exchange(contentStream_, nullptr);
    if (!head) {
      if (GZipApplies()) {
        CompressIntoResponse(*stream);
      } else {
        stream->clear();
        stream->seekg(0);
        webResponse_->SetContentStream(std::move(stream));
      }
    }
  } else if (!head) {
    const std::string& content = webResponse_->Content();
    if (!content.empty() && GZipApplies()) {
      std::istringstream source(content);
      CompressIntoResponse(source);
    }
  }

  // A body whose encoding follows the client's Accept-Encoding says so to the caches between.
  if (!head && GZipOffered() && (webResponse_->ContentStream() || !webResponse_->Content().empty()))
    webResponse_->SetCustomHeader("Vary", "Accept-Encoding");

  const auto trace = [&](std::string_view text) {
    if (TraceDetailOn) TraceDetail(TraceLog, this, kCategory, text);
  };
  if (head) {
    trace("SendResponse - HEAD request -> removing Content");
    webResponse_->SetContent({});
    webResponse_->SetContentStream(nullptr);
  }
  // An answer begun with nothing in it, not even a type, goes out with its first WriteString,
  // which names the type and charset of what it writes, or as it stands when the request ends;
  // later calls leave it alone, as they leave an answer that has gone out.
  if (sendDeferred_) return;
  if (!head && !answerStarted_ && webResponse_->ContentType().empty() &&
      webResponse_->Content().empty() && !webResponse_->ContentStream()) {
    sendDeferred_ = true;
    return;
  }
  if (!webResponse_->Sent()) {
    trace("SendResponse - Sending response to client");
    webResponse_->SendResponse();
    trace("SendResponse - Response sent and received by client");
  }
}

}  // namespace zolt
