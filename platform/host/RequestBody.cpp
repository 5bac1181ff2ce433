/*
 * Turns the bytes of a request body into the exchange's content, form fields and upload files.
 * Take strips the chunk framing or counts down the declared length and passes the bytes to Keep,
 * which feeds the form parser; the parser hands its pieces to Store. A refusal is remembered in
 * refusal_ until Finish returns it, so Finish comes after the last Take.
 */
#include "platform/host/RequestBody.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/os/AsciiCase.h"

namespace platform::host {
namespace {

// The client's file name without the folders that some browsers send with it.
std::string WithoutFolders(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// One write may take only part, say 3 of 8 bytes, and the loop goes on with the other 5. A result
// of zero counts as failure, or the loop could spin.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

}  // namespace

TRequestBody::TRequestBody(const THttpRequestHead& head, std::string_view contentType,
                           THttpExchange& exchange, const std::string& uploadDir)
    : exchange_(exchange),
      uploadDir_(uploadDir),
      declaredLength_(head.contentLength.has_value()),
      left_(head.contentLength.value_or(0)) {
  if (head.contentLength) exchange_.contentLength = *head.contentLength;
  if (head.chunked) chunked_.emplace();
  if (contentType.empty()) return;
  form_ = TFormBody::For(contentType, [this](const TFormPiece& piece) { return Store(piece); });
  multipart_ = form_ && platform::os::StartsWithAsciiText(contentType, "multipart/form-data");
}

TRequestBody::~TRequestBody() {
  if (uploadFd_ >= 0) ::close(uploadFd_);
}

TRequestBody::TRead TRequestBody::Take(std::string& input, uint64_t maxBytes) {
  if (chunked_) {
    std::string decoded;
    const TChunkedBody::TStep step = chunked_->Decode(input, decoded);
    input.erase(0, step.consumed);
    if (step.failed) {
      if (refusal_ == 0) refusal_ = 400;
      chunked_.reset();
      // The rest of the stream cannot be told apart from the body: the connection closes.
      exchange_.CloseAfterAnswer();
      return TRead::Whole;
    }
    // Checked on the decoded size before Keep, so the step that passes the limit adds nothing to
    // the request.
    if (received_ + decoded.size() > maxBytes) return TRead::TooLarge;
    Keep(decoded);
    return step.done ? TRead::Whole : TRead::More;
  }
  // With left_ at 10 and 14 bytes of input, 10 are taken and 4 stay for the next request.
  const size_t count = static_cast<size_t>(std::min<uint64_t>(left_, input.size()));
  Keep(std::string_view(input).substr(0, count));
  input.erase(0, count);
  left_ -= count;
  return left_ == 0 ? TRead::Whole : TRead::More;
}

void TRequestBody::Keep(std::string_view bytes) {
  if (bytes.empty()) return;
  received_ += bytes.size();
  exchange_.contentRead = received_;
  if (refusal_ != 0) return;  // read to its end all the same, to answer the refusal
  // Multipart content is held only as fields and files; another kind of form is both kept raw and
  // parsed.
  if (!multipart_) exchange_.body.append(bytes);
  // Store may have set 500 during Feed; 400 must not replace it.
  if (form_ && !form_->Feed(bytes) && refusal_ == 0) refusal_ = 400;
}

bool TRequestBody::Store(const TFormPiece& piece) {
  // A value comes in pieces; offset 0 starts the next one.
  if (!piece.fileName) {
    if (piece.offset == 0 || exchange_.form.empty())
      exchange_.form.emplace_back(std::string(piece.name), "");
    exchange_.form.back().second.append(piece.data);
    return true;
  }
  if (piece.offset == 0 || uploadFd_ < 0) {
    if (uploadFd_ >= 0) ::close(uploadFd_);
    std::string path = uploadDir_ + "/upload-XXXXXX";
    // mkostemp writes the chosen name over the X's in path, so the upload listed below names the
    // real file.
    uploadFd_ = ::mkostemp(path.data(), O_CLOEXEC);
    if (uploadFd_ < 0) {
      refusal_ = 500;
      return false;
    }
    // Listed at once, so that the file goes with the request whatever happens next.
    exchange_.uploads.push_back({std::string(piece.name), path, WithoutFolders(*piece.fileName),
                                 std::string(piece.contentType)});
    if (::fchmod(uploadFd_, 0600) != 0) {
      refusal_ = 500;
      return false;
    }
  }
  if (!WriteAll(uploadFd_, piece.data)) {
    refusal_ = 500;
    return false;
  }
  return true;
}

std::optional<unsigned> TRequestBody::Finish() {
  // Left at -1 so that the destructor does not close the descriptor again.
  if (uploadFd_ >= 0) ::close(std::exchange(uploadFd_, -1));
  if (form_ && !form_->Finish() && refusal_ == 0) refusal_ = 400;
  form_.reset();
  exchange_.contentRead = received_;
  // Without a declared length, the total is known only once the body has ended.
  if (!declaredLength_) exchange_.contentLength = received_;
  exchange_.bodyRead = true;
  if (refusal_ == 0) return std::nullopt;
  return refusal_;
}

}  // namespace platform::host
