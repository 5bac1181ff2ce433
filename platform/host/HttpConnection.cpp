/*
 * Moves bytes between one client socket and its buffers: Read gathers request bytes in input_, and
 * Flush sends output_ and then the body source, if there is one. Flush empties output_ before it
 * asks Pull for more, and Pull either sends file bytes straight to the socket or refills output_
 * from a stream. An error in sending sets failed_, after which Flush refuses to go on. FlushAll
 * repeats Flush, waiting for the socket to take more whenever it is blocked.
 */
#include "platform/host/HttpConnection.h"

#include <errno.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/host/FileContentStream.h"
#include "platform/host/HttpAnswer.h"

namespace platform::host {
namespace {

constexpr size_t kReadBlock = 16 * 1024;
constexpr size_t kStreamBlock = 64 * 1024;
constexpr size_t kSendFileBlock = 1024 * 1024;
constexpr size_t kKeptBytes = 16 * 1024;

// The bytes left in a stream from its position; none when it cannot seek.
std::optional<uint64_t> RemainingBytes(std::istream& stream) {
  // A stream already read to its end keeps its state flags, and tellg would fail because of them.
  stream.clear();
  const std::streampos at = stream.tellg();
  if (at < 0) return std::nullopt;
  stream.seekg(0, std::ios::end);
  const std::streampos end = stream.tellg();
  stream.seekg(at);
  if (end < at || !stream) {
    // The failed seek must not stop the stream from being read afterwards, with its length
    // unknown.
    stream.clear();
    return std::nullopt;
  }
  return static_cast<uint64_t>(end - at);
}

}  // namespace

// The stream must not be null. An open file is sent by descriptor from its current position, any
// other stream through memory, in chunks when its length is unknown.
TBodySource TBodySource::From(TContentStream stream) {
  TBodySource source;
  if (auto* file = dynamic_cast<TFileContentStream*>(stream.get()); file && file->is_open()) {
    file->clear();
    const std::streampos at = file->tellg();
    // Capped at the file's size so that the subtraction below cannot wrap: in a file of 1000
    // bytes, position 300 leaves 700 and position 1200 leaves 0.
    source.offset = at < 0 ? 0 : std::min<uint64_t>(at, file->Size());
    source.remaining = file->Size() - source.offset;
    source.fileDescriptor = file->Descriptor();
  } else {
    source.remaining = RemainingBytes(*stream);
    source.chunked = !source.remaining;
  }
  source.stream = std::move(stream);
  return source;
}

THttpConnection::THttpConnection(int socket, const sockaddr_storage& peer, socklen_t peerLength)
    : socket_(socket), peer_(peer), peerLength_(peerLength) {}

// The connection owns its socket from construction on.
THttpConnection::~THttpConnection() { ::close(socket_); }

// upTo bounds all of input_, not just what this call adds: with 10 KiB held and a bound of 40 KiB,
// it asks for 16 KiB and then 14 KiB. A buffer already at the bound gives Empty without touching
// the socket.
THttpConnection::TRead THttpConnection::Read(size_t upTo) {
  bool any = false;
  while (input_.size() < upTo) {
    const size_t had = input_.size();
    const size_t room = std::min(kReadBlock, upTo - had);
    input_.resize(had + room);
    const ssize_t got = ::recv(socket_, input_.data() + had, room, 0);
    input_.resize(had + static_cast<size_t>(std::max<ssize_t>(got, 0)));
    if (got > 0) {
      any = true;
      // A short read means the socket has nothing more for now, which spares another call.
      if (static_cast<size_t>(got) < room) return TRead::Data;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return any ? TRead::Data : TRead::Empty;
    // The end of the stream: what came before it is still a request to read.
    return any ? TRead::Data : TRead::Ended;
  }
  return any ? TRead::Data : TRead::Empty;
}

void THttpConnection::FreeSpareInput() {
  // Clearing a string keeps its capacity; swapping it with a new one gives the memory back.
  if (input_.empty() && input_.capacity() > kKeptBytes) std::string().swap(input_);
}

THttpConnection::TFlush THttpConnection::Flush() {
  if (failed_) return TFlush::Failed;
  for (;;) {
    if (outputStart_ < output_.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error here instead of a SIGPIPE that
      // could end the process.
      const ssize_t sent = ::send(socket_, output_.data() + outputStart_,
                                  output_.size() - outputStart_, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return TFlush::Blocked;
      if (sent <= 0) {
        failed_ = true;
        return TFlush::Failed;
      }
      outputStart_ += static_cast<size_t>(sent);
      continue;
    }
    // An idle connection keeps no large buffer.
    if (output_.capacity() > kKeptBytes)
      std::string().swap(output_);
    else
      output_.clear();
    outputStart_ = 0;
    if (!source_) return TFlush::Done;
    // Done from Pull means only that Flush may go round again; the body has ended once source_ is
    // empty.
    if (const TFlush pulled = Pull(); pulled != TFlush::Done) return pulled;
  }
}

THttpConnection::TFlush THttpConnection::Pull() {
  TBodySource& source = *source_;
  // An unknown length is not equal to zero, so such a stream goes on to be read.
  if (source.remaining == uint64_t{0}) {
    source_.reset();
    return TFlush::Done;
  }
  if (source.fileDescriptor >= 0) {
    // sendfile reads from this offset and leaves the descriptor's own position alone; the progress
    // is recorded in source only after a successful send.
    off_t offset = static_cast<off_t>(source.offset);
    const size_t count = static_cast<size_t>(std::min<uint64_t>(*source.remaining, kSendFileBlock));
    const ssize_t sent = ::sendfile(socket_, source.fileDescriptor, &offset, count);
    if (sent < 0 && (errno == EINTR)) return TFlush::Done;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return TFlush::Blocked;
    if (sent <= 0) {  // a failed socket, or a file that shrank: the answer is cut
      failed_ = true;
      return TFlush::Failed;
    }
    source.offset += static_cast<uint64_t>(sent);
    *source.remaining -= static_cast<uint64_t>(sent);
    return TFlush::Done;
  }
  std::istream& stream = *source.stream;
  const size_t want = source.remaining
                          ? static_cast<size_t>(std::min<uint64_t>(*source.remaining, kStreamBlock))
                          : kStreamBlock;
  std::string block(want, '\0');
  stream.read(block.data(), static_cast<std::streamsize>(want));
  // A last, short read still counts. A stream of 100000 bytes of unknown length gives 65536, then
  // 34464, and only the next, empty read ends the body.
  block.resize(static_cast<size_t>(std::max<std::streamsize>(stream.gcount(), 0)));
  if (block.empty()) {
    // A stream that ends before the length it announced cuts the answer.
    if (!stream.eof() || source.remaining) {
      failed_ = true;
      return TFlush::Failed;
    }
    if (source.chunked) output_.append(kLastChunk);
    source_.reset();
    return TFlush::Done;
  }
  if (source.remaining) *source.remaining -= block.size();
  if (source.chunked)
    AppendChunk(output_, block);
  else
    output_ = std::move(block);
  return TFlush::Done;
}

bool THttpConnection::FlushAll(std::chrono::milliseconds patience) {
  for (;;) {
    switch (Flush()) {
      case TFlush::Done:
        return true;
      case TFlush::Failed:
        return false;
      case TFlush::Blocked:
        break;
    }
    pollfd wait{socket_, POLLOUT, 0};
    // The patience covers each wait, not the whole answer, so a client that keeps taking bytes is
    // not cut off; zero or less waits without limit.
    const int timeout =
        patience.count() > 0 ? static_cast<int>(std::min<int64_t>(patience.count(), INT_MAX)) : -1;
    const int ready = ::poll(&wait, 1, timeout);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (wait.revents & (POLLERR | POLLHUP))) {
      // A timeout leaves the answer half sent, so the connection is marked as failed and nothing
      // more can follow on it.
      failed_ = true;
      return false;
    }
  }
}

}  // namespace platform::host
