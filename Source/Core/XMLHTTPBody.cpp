// TXMLHTTP: request bodies (form fields, multipart and single-stream uploads, gzip).

#include <algorithm>
#include <cstdio>
#include <istream>
#include <random>

#include "Source/Core/GZipLib.h"
#include "Source/Core/Streams.h"
#include "Source/Core/XMLHTTP.h"
#include "platform/inet/InternetError.h"
#include "platform/os/CodePage.h"

namespace zolt {

namespace {

using platform::os::Utf8ToAnsi;

// WriteBody hands the body over in pieces of at most this many bytes, so that CancelUpload is
// looked at and progress reported between them: 20000 bytes go as 8192, 8192 and 3616.
constexpr size_t kUploadChunk = 8192;

// Output callback for GZipLib: userData must point to the std::string that collects the compressed
// bytes. Returning count reports the whole block as taken; a call in another mode gets 0.
int AppendToString(int mode, void* userData, void* buffer, int count) {
  if (mode != GZipLib::kGZipWrite) return 0;
  static_cast<std::string*>(userData)->append(static_cast<const char*>(buffer),
                                              static_cast<size_t>(count));
  return count;
}

// A name inside a quoted Content-Disposition parameter: quotes and line breaks are escaped as
// browsers do, so that no name can end the parameter or the part's headers.
std::string QuotedName(const std::string& name) {
  std::string out;
  for (const char c : name) {
    if (c == '"')
      out += "%22";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else
      out += c;
  }
  return out;
}

// Upper-case digits without leading zeros, so the length varies: 255 gives "FF". A 32-bit value
// needs at most 8 digits and the terminator, which the buffer holds.
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

// The cast yields null both for an entry without an object and for an object that is no TStream,
// so either one ends in the exception that names the entry.
TStream* UploadStream(const TWideStrings& list, int index) {
  auto* stream = dynamic_cast<TStream*>(list.Objects(index));
  if (stream == nullptr) throw Exception("Stream[" + list.Strings(index) + "] is nil");
  return stream;
}

std::string ReadAll(TStream& stream) {
  // Rewinds first, so a stream the caller has already read from is still taken from its start.
  stream.SetPosition(0);
  std::string bytes(static_cast<size_t>(stream.Size()), '\0');
  stream.Stream().read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A read that comes up short of Size() cuts the string to the bytes that arrived, so no zero
  // padding is sent.
  bytes.resize(static_cast<size_t>(stream.Stream().gcount()));
  return bytes;
}

}  // namespace

// Joins the form fields with '&'. With URLEncodeFields set, the items "a=1 2" and "b" give
// "a=1+2&b"; an item without '=' is appended whole.
std::string TXMLHTTP::FormBody(const std::string& verb, std::string& headers) {
  std::string body;
  if (FormFields.Count() > 0) body.reserve(4096);
  for (int i = 0; i < FormFields.Count(); ++i) {
    if (i > 0) body += '&';
    const std::string& item = FormFields.Strings(i);
    const size_t equals = item.find('=');
    if (equals == std::string::npos) {
      body += Utf8ToAnsi(item);
      continue;
    }
    // The conversion to ANSI comes before the encoding, so the %XX escapes stand for ANSI bytes,
    // not UTF-8 ones.
    const std::string value = Utf8ToAnsi(item.substr(equals + 1));
    body += Utf8ToAnsi(item.substr(0, equals)) + "=" +
            (URLEncodeFields ? XMLHTTP::URLEncode(value) : value);
  }
  // With nothing to send, or for a GET, headers stays untouched, so no Content-Type goes out
  // without a body.
  if (body.empty() || verb == "GET") return {};
  Trace(OnTraceDetail, "PostData: " + platform::os::AnsiToUtf8(body));
  if (!ContentType.empty()) headers += "Content-Type: " + ContentType + "\r\n";
  return body;
}

// GZipLib pushes its output through AppendToString into compressed, so each call must pass the
// same string and callback.
std::string TXMLHTTP::GzipBody(const std::string& body) {
  std::string compressed;
  // Room for the data, a quarter more and 32 bytes: a body of 1000 bytes reserves 1282.
  compressed.reserve(body.size() + body.size() / 4 + 32);
  GZipLib::PGZipStream gz = GZipLib::gzopenCallBack(&compressed, AppendToString, "w3", 0);
  if (!gz) Fail("TXMLHTTP.DoRequest.ProcessGzipUpload - Cannot open gzip");
  if (GZipLib::gzwriteCallBack(&compressed, AppendToString, gz.get(), body.data(),
                               static_cast<int>(body.size())) < 0)
    Fail("TXMLHTTP.DoRequest.ProcessGzipUpload - gzwriteCallBack");
  // Closing writes out what the compressor still holds, so the string is a complete gzip stream
  // only after this call has succeeded.
  if (GZipLib::gzcloseCallBack(&compressed, AppendToString, std::move(gz)) < 0)
    Fail("TXMLHTTP.DoRequest.ProcessGzipUpload - gzcloseCallBack");
  return compressed;
}

bool TXMLHTTP::UploadFiles(bool gzipBody) {
  // Clears a cancel left over from an earlier upload; a progress handler can set the flag again
  // while WriteBody runs.
  CancelUpload = false;
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<uint32_t> below(0, 2147483646);
  const std::string boundary =
      "---------------------------" + Hex(below(random)) + Hex(below(random));
  if (!request_->AddHeaders("Content-Type: multipart/form-data; boundary=" + boundary + "\r\n"))
    Fail("Error " + std::to_string(platform::inet::LastInternetError().code) + " (" +
         XMLHTTP::GetInternetErrorText() + ") adding post headers");

  // In the body the boundary stands behind two more dashes than in the Content-Type header, as the
  // multipart format asks.
  const std::string delimiter = "--" + boundary + "\r\n";
  std::vector<std::string> parts;
  // A part is its headers, an empty line and the content. It has no line break at its end, because
  // the joining loop below adds it.
  for (int i = 0; i < FormFields.Count(); ++i)
    parts.push_back("Content-Disposition: form-data; name=\"" +
                    QuotedName(Utf8ToAnsi(FormFields.Names(i))) + "\"\r\n\r\n" +
                    Utf8ToAnsi(FormFields.ValueFromIndex(i)));
  for (int i = 0; i < UploadList.Count(); ++i) {
    TStream* stream = UploadStream(UploadList, i);
    parts.push_back("Content-Disposition: form-data; name=\"DataFile\"; filename=\"" +
                    QuotedName(Utf8ToAnsi(UploadList.Strings(i))) +
                    "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + ReadAll(*stream));
  }
  // The closing delimiter is two characters longer than the others, which the extra 2 covers. With
  // a delimiter of 44 characters and two parts of 100 bytes: 44 + 2 + 2 * (100 + 2 + 44) = 338,
  // the exact length.
  size_t size = delimiter.size() + 2;
  for (const std::string& part : parts) size += part.size() + 2 + delimiter.size();
  std::string body;
  body.reserve(size);
  body += delimiter;
  for (size_t i = 0; i < parts.size(); ++i) {
    body += parts[i];
    // Every part ends with a line break and the next delimiter; the last one with the closing
    // delimiter, so that the receiver knows the body is complete.
    body += i + 1 < parts.size() ? "\r\n" + delimiter : "\r\n--" + boundary + "--\r\n";
  }
  // Compression covers the whole multipart body, delimiters included, and must come before
  // WriteBody, which announces the length of what it is given.
  if (gzipBody) body = GzipBody(body);
  return WriteBody(body, "TXMLHTTP.DoRequest.UploadFiles - Upload cancelled");
}

// Sends the first stream of UploadList as the bare body; the form fields travel beside it in a
// request header, as comma text.
bool TXMLHTTP::StreamUploadFile(bool gzipBody) {
  CancelUpload = false;
  const std::string fields = FormFields.CommaText();
  // A line break in the fields would end the header line and make the rest a header of its own, so
  // it is refused before the header is added.
  if (fields.find_first_of("\r\n") != std::string::npos)
    Fail("Error 87 (The ZOLTFields header cannot carry line breaks) adding post headers");
  if (!request_->AddHeaders("Content-Type: x-stream\r\nZOLTFields: " + Utf8ToAnsi(fields)))
    Fail("Error " + std::to_string(platform::inet::LastInternetError().code) + " (" +
         XMLHTTP::GetInternetErrorText() + ") adding post headers");
  std::string body = ReadAll(*UploadStream(UploadList, 0));
  if (gzipBody) body = GzipBody(body);
  return WriteBody(body, "TXMLHTTP.DoRequest.StreamUploadFile - Upload cancelled");
}

// Returns false when the request refuses a step, while a cancel leaves through Fail with the
// caller's message.
bool TXMLHTTP::WriteBody(const std::string& body, const char* cancelMessage) {
  const auto total = static_cast<int64_t>(body.size());
  Trace(OnTraceDetail, "Uploading files");
  // The answer, and with it a proxy's 407, comes only after the body: a proxy that wants
  // credentials gets the stored ones with the first send.
  if (!request_->SendEx(total)) return false;
  if (OnUploadProgress) OnUploadProgress(*this, total, 0);
  for (size_t written = 0; written < body.size();) {
    if (CancelUpload) Fail(cancelMessage);
    const size_t n = std::min(kUploadChunk, body.size() - written);
    if (!request_->Write(body.data() + written, n)) return false;
    written += n;
    if (OnUploadProgress) OnUploadProgress(*this, total, static_cast<int64_t>(written));
  }
  Trace(OnTraceDetail, "Files uploaded");
  // The handler may have set the flag during the progress call for the last piece, after the
  // loop's own check; EndRequest is then not reached.
  if (CancelUpload) Fail(cancelMessage);
  const bool sent = request_->EndRequest();
  // This last progress call comes whatever EndRequest gave; only the return value tells whether
  // the upload succeeded.
  if (OnUploadProgress) OnUploadProgress(*this, total, total);
  return sent;
}

}  // namespace zolt
