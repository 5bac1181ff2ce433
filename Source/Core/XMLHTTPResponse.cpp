// TXMLHTTP: reading the response body, plain or gzip-encoded.

#include <algorithm>
#include <charconv>
#include <memory>
#include <vector>

#include "Source/Core/GZipLib.h"
#include "Source/Core/XMLHTTP.h"
#include "Source/Core/XMLUtilsCharset.h"
#include "platform/inet/InternetError.h"
#include "platform/os/AsciiCase.h"
#include "platform/os/CodePage.h"

namespace zolt {

namespace {

// The most that a peer's Content-Length makes the client reserve before the bytes arrive.
constexpr int64_t kMaxPreallocation = int64_t{1} << 20;
// Bounds the decompressed bytes taken per turn; the compressed reads are bounded by BufferSize
// instead.
constexpr int kGunzipBlock = 4096;

// Skips the blanks that HeaderValue leaves before the number, since from_chars accepts none, and
// stops at the first non-digit: " 123;x" gives 123. A missing, negative or overflowing number
// gives 0.
int64_t ParseLength(const std::string& text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return 0;
  int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [rest, error] = std::from_chars(text.data() + start, end, value);
  return error == std::errc() && value >= 0 ? value : 0;
}

}  // namespace

// Call it straight after the failed request: the code and text come from the last recorded error,
// which a later call could replace. The URL is masked because the message ends up in the trace.
void TXMLHTTP::RaiseReadError() {
  Fail("Error " + std::to_string(platform::inet::LastInternetError().code) + " (" +
       XMLHTTP::GetInternetErrorText() + ") reading URL " +
       XMLHTTP::MaskPasswords(request_ ? request_->Url() : std::string()));
}

void TXMLHTTP::CheckCancelDownload() {
  if (CancelDownload) Fail("TXMLHTTP.GetResponse - Download cancelled");
}

// A handler that sets handled keeps the chunk for itself; it is then left out of the text that
// GetResponse returns.
void TXMLHTTP::DeliverChunk(std::string& data, const char* buffer, int count) {
  bool handled = false;
  if (OnData) OnData(*this, buffer, handled, count);
  if (!handled) data.append(buffer, static_cast<size_t>(count));
}

std::string TXMLHTTP::GetResponse(const std::string& headers) {
  try {
    CancelDownload = false;
    const int64_t length = ParseLength(XMLHTTP::HeaderValue("Content-Length:", headers));
    // The event takes an int, so a length of 3000000000 is reported as 2147483647.
    if (OnResponseSize)
      OnResponseSize(*this, static_cast<int>(std::min<int64_t>(length, INT32_MAX)));
    const std::string encoding =
        platform::os::AsciiUpperCase(XMLHTTP::HeaderValue("Content-Encoding:", headers));
    // A search within the upper-cased value, so "gzip" and "x-gzip" both choose decompression.
    std::string data =
        encoding.find("GZIP") == std::string::npos ? ReadPlain(length) : ReadGunzip();
    // Raised once the body has been read but before it is converted by its charset; a failed or
    // cancelled read never gets here.
    if (OnComplete) OnComplete(*this);
    return XMLUtils::ReceivedText(data, XMLHTTP::HeaderValue("Content-Type:", headers));
  } catch (const Exception& e) {
    Trace(OnTraceError, e.Message());
    throw;
  }
}

// The announced length only sizes the reservation and the progress total; the loop ends when a
// read returns no bytes.
std::string TXMLHTTP::ReadPlain(int64_t length) {
  std::string data;
  data.reserve(static_cast<size_t>(std::min(length, kMaxPreallocation)));
  // At least 1, because a read of zero bytes would be taken for the end of the body.
  const size_t size = static_cast<size_t>(std::max(BufferSize, 1));
  // Filled by Read before it is looked at: left uninitialised, and kept for the next answer.
  if (readBufferSize_ < size) {
    readBuffer_ = std::make_unique_for_overwrite<char[]>(size);
    readBufferSize_ = size;
  }
  char* const buffer = readBuffer_.get();
  for (;;) {
    size_t available = 0;
    if (!request_->QueryDataAvailable(available)) RaiseReadError();
    size_t read = 0;
    if (!request_->Read(buffer, std::min(size, available), read)) RaiseReadError();
    CheckCancelDownload();
    if (read == 0) break;
    DeliverChunk(data, buffer, static_cast<int>(read));
    if (OnDownloadProgress) {
      const auto done = static_cast<int64_t>(data.size());
      // The total is never below the bytes done: without a Content-Length, 5000 bytes are reported
      // as 5000 of 5000.
      OnDownloadProgress(*this, std::max(length, done), done);
    }
  }
  return data;
}

std::string TXMLHTTP::ReadGunzip() {
  // GZipLib calls this when it needs more compressed input. The lambda captures nothing, so that
  // it can serve as a plain callback; the client comes in through userData, which is why each gzip
  // call below passes this.
  auto callBack = [](int mode, void* userData, void* buffer, int count) -> int {
    auto& http = *static_cast<TXMLHTTP*>(userData);
    if (mode != GZipLib::kGZipRead) return 0;
    size_t available = 0;
    if (!http.request_->QueryDataAvailable(available)) http.RaiseReadError();
    // Limited by the room GZipLib offers, by BufferSize and by what has arrived; a result of 0
    // tells GZipLib that the input has ended.
    const size_t wanted = std::min(
        {static_cast<size_t>(count), static_cast<size_t>(std::max(http.BufferSize, 1)), available});
    size_t read = 0;
    if (!http.request_->Read(buffer, wanted, read)) http.RaiseReadError();
    return static_cast<int>(read);
  };
  GZipLib::PGZipStream gz = GZipLib::gzopenCallBack(this, callBack, "r", 0);
  if (!gz) Fail("TXMLHTTP.GetResponse.ProcessGunzipDownload - Cannot open gzip");
  std::string data;
  std::vector<char> block(kGunzipBlock);
  int n;
  while ((n = GZipLib::gzreadCallBack(this, callBack, gz.get(), block.data(), kGunzipBlock)) > 0) {
    // Checked before the block is delivered, so nothing reaches OnData after a cancel.
    CheckCancelDownload();
    DeliverChunk(data, block.data(), n);
  }
  if (GZipLib::gzcloseCallBack(this, callBack, std::move(gz)) < 0)
    Fail("TXMLHTTP.GetResponse.ProcessGunzipDownload - gzCloseCallBack");
  return data;
}

}  // namespace zolt
