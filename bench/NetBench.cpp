// The socket layer's two speed goals, each measured beside its reference in one run:
//   ReceiveLn over 200,000 lines of 80 bytes from a loopback peer, against a bare recv loop
//   splitting the same stream into lines (goal: at most 2 times);
//   1,000 messages of 10 KB over one kept connection to an in-process sink, sent by TXMLSMTP and
//   by libcurl's SMTP (goal: at most 1.5 times).
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "Source/Net/XMLSMTP.h"

namespace {

// Times line reading and mail sending over sockets, with the other end running in a thread of the
// same process. A peer's constructor binds its listener before starting the thread, so a benchmark
// can connect as soon as the object exists; the destructor joins the thread before closing the
// listener. The receive pair shares one generated stream and counts the lines that arrive. The
// mail pair shares one body text and compares the sink's message count with the number sent, and a
// mismatch in either pair becomes a benchmark error.
constexpr int kLines = 200000;
constexpr int kMessages = 1000;

// Leaves the port at zero so that the system picks a free one, then reads the choice back with
// getsockname into `port`. The caller owns the returned descriptor and closes it.
int Listener(uint16_t& port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(s, 4) != 0)
    throw std::runtime_error("cannot listen");
  socklen_t length = sizeof address;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return s;
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL makes a connection closed by
// the other side an error return instead of a SIGPIPE that would end the process; the rest is then
// dropped without a report.
void SendAll(int s, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(s, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

const std::string& Stream() {
  static const std::string stream = [] {
    std::string text;
    for (int i = 0; i < kLines; ++i) {
      std::string line = "line " + std::to_string(i) + " ";
      line.resize(78, 'x');
      text += line + "\r\n";
    }
    return text;
  }();
  return stream;
}

// A peer that writes the whole stream to each of `connections` clients, then closes.
class StreamPeer {
 public:
  explicit StreamPeer(int connections) {
    listener_ = Listener(port_);
    thread_ = std::thread([this, connections] {
      for (int i = 0; i < connections; ++i) {
        const int s = ::accept(listener_, nullptr, nullptr);
        if (s < 0) return;
        SendAll(s, Stream());
        ::close(s);
      }
    });
  }
  // The join returns once all `connections` clients have been accepted and written to, so a
  // benchmark must connect that many times or this waits in accept.
  ~StreamPeer() {
    thread_.join();
    ::close(listener_);
  }
  uint16_t Port() const { return port_; }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

void BM_ReceiveLn(benchmark::State& state) {
  // One connection per iteration: 10 here, as fixed by the registration below.
  StreamPeer peer(static_cast<int>(state.max_iterations));
  for (auto _ : state) {
    zolt::TXMLSocket socket;
    socket.RemoteHost = "127.0.0.1";
    socket.RemotePort = std::to_string(peer.Port());
    socket.Timeout = 5000;
    socket.Connect();
    std::string line;
    int lines = 0;
    for (;;) {
      socket.ReceiveLn(false, 4, line);
      // An empty line is taken as the end of the stream; no generated line is empty, so none can
      // end the loop early.
      if (line.empty()) break;
      ++lines;
    }
    if (lines != kLines) state.SkipWithError("lines lost");
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_ReceiveLn)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_BareRecvLoop(benchmark::State& state) {
  StreamPeer peer(static_cast<int>(state.max_iterations));
  for (auto _ : state) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(peer.Port());
    ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    std::string pending, line;
    char chunk[16384];
    int lines = 0;
    size_t start = 0;
    for (;;) {
      const ssize_t n = ::recv(s, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      pending.append(chunk, static_cast<size_t>(n));
      // Cuts out every complete line, line break included, and moves `start` past it. A first
      // chunk filled with 16,384 bytes gives 204 lines (16,320 bytes) and leaves 64 bytes for the
      // next chunk to complete.
      for (size_t end; (end = pending.find("\r\n", start)) != std::string::npos; start = end + 2) {
        line.assign(pending, start, end + 2 - start);
        benchmark::DoNotOptimize(line);
        ++lines;
      }
      // Erasing once per chunk, not once per line, moves the unfinished tail only once. `start`
      // has to return to zero because the tail now begins there.
      pending.erase(0, start);
      start = 0;
    }
    ::close(s);
    if (lines != kLines) state.SkipWithError("lines lost");
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_BareRecvLoop)->Unit(benchmark::kMillisecond)->Iterations(10);

// An SMTP sink that takes every message: 250 to every command, 354 to DATA, the data read up to
// its end line. One client at a time, as long as the sink lives.
class SinkServer {
 public:
  SinkServer() {
    listener_ = Listener(port_);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        // The 100 ms limit lets the thread look at `stop_` again when no client comes; a plain
        // blocking accept would leave the destructor waiting in join.
        if (::poll(&p, 1, 100) <= 0) continue;
        const int s = ::accept(listener_, nullptr, nullptr);
        if (s < 0) continue;
        const int on = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        Serve(s);
        ::close(s);
      }
    });
  }
  ~SinkServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  uint16_t Port() const { return port_; }
  int Messages() const { return messages_; }

 private:
  // Holds one SMTP conversation until QUIT, a closed connection or a receive error. `pending`
  // keeps bytes received but not yet consumed, so a command may arrive in pieces or several in one
  // chunk; more is read only when no complete line or end of data is found.
  void Serve(int s) {
    SendAll(s, "220 sink\r\n");
    std::string pending;
    bool inData = false;
    size_t scanned = 0;  // of the data, searched for its end already
    char chunk[65536];
    for (;;) {
      if (inData) {
        const size_t end = pending.find("\r\n.\r\n", scanned);
        if (end == std::string::npos) {
          // The end mark is 5 bytes long, so up to 4 of them may already be here. If 100 bytes end
          // in "\r\n.\r", the next search starts at 96 and finds the mark once the last "\n"
          // arrives.
          scanned = pending.size() > 4 ? pending.size() - 4 : 0;
          if (!Fill(s, pending, chunk, sizeof chunk)) return;
          continue;
        }
        pending.erase(0, end + 5);
        scanned = 0;
        inData = false;
        // Counted before the reply goes out, so a client that has read the 250 for its last
        // message finds it in Messages().
        ++messages_;
        SendAll(s, "250 queued\r\n");
        continue;
      }
      const size_t end = pending.find("\r\n");
      if (end == std::string::npos) {
        if (!Fill(s, pending, chunk, sizeof chunk)) return;
        continue;
      }
      const std::string command = pending.substr(0, 4);
      pending.erase(0, end + 2);
      if (command == "QUIT") {
        SendAll(s, "221 bye\r\n");
        return;
      }
      if (command == "DATA") {
        // For an empty message the client sends just ".\r\n"; with the line break put in front,
        // the search matches at position 0.
        inData = true;
        // The data's end may follow the command's own line directly.
        pending.insert(0, "\r\n");
        SendAll(s, "354 go ahead\r\n");
        continue;
      }
      SendAll(s, "250 ok\r\n");
    }
  }
  static bool Fill(int s, std::string& pending, char* chunk, size_t size) {
    const ssize_t n = ::recv(s, chunk, size, 0);
    if (n <= 0) return false;
    pending.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> messages_{0};
  std::thread thread_;
};

std::string Body() {
  std::string body;
  while (body.size() < 10 * 1024)
    body += "A line of the message body, as a newsletter would have it.\r\n";
  // Lines are 60 bytes, so the loop stops at 171 of them (10,260 bytes) and this cuts the last one
  // short. The 2 bytes left out make room for a closing line break, giving 10,240 in all.
  body.resize(10 * 1024 - 2);
  return body;
}

void BM_SmtpTXMLSMTP(benchmark::State& state) {
  SinkServer sink;
  const std::string body = Body();
  for (auto _ : state) {
    zolt::TXMLSMTP smtp;
    smtp.RemoteHost = "127.0.0.1";
    smtp.RemotePort = std::to_string(sink.Port());
    smtp.HeloName = "bench.zolt.test";
    smtp.Timeout = 5000;
    // Connecting and disconnecting are inside the timed loop, spread over the 1,000 messages of an
    // iteration.
    smtp.Connect();
    for (int i = 0; i < kMessages; ++i) {
      smtp.Clear();
      smtp.FromAddress = "sender@zolt.test";
      smtp.AddTo("someone@zolt.test", "Someone");
      smtp.Subject = "Message " + std::to_string(i);
      smtp.Body = body;
      smtp.Send();
    }
    smtp.Disconnect();
  }
  if (sink.Messages() != kMessages * static_cast<int>(state.iterations()))
    state.SkipWithError("messages lost");
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_SmtpTXMLSMTP)->Unit(benchmark::kMillisecond)->Iterations(5);

// Read position in a message that libcurl fetches piece by piece. The text is borrowed and must
// outlive the transfer.
struct Upload {
  const std::string* Text;
  size_t Offset;
};

size_t ReadUpload(char* buffer, size_t size, size_t count, void* data) {
  auto* upload = static_cast<Upload*>(data);
  // Never hands out more than the buffer holds or the text has left. At the end this is 0, which
  // libcurl takes as the end of the upload.
  const size_t n = std::min(size * count, upload->Text->size() - upload->Offset);
  std::memcpy(buffer, upload->Text->data() + upload->Offset, n);
  upload->Offset += n;
  return n;
}

void BM_SmtpLibcurl(benchmark::State& state) {
  SinkServer sink;
  const std::string body = Body();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  for (auto _ : state) {
    // The handle serves all messages of an iteration, which lets libcurl keep the connection open
    // between transfers; cleaning it up closes the connection.
    CURL* curl = curl_easy_init();
    // For SMTP, libcurl sends the URL's path as the client name in its greeting.
    const std::string url = "smtp://127.0.0.1:" + std::to_string(sink.Port()) + "/bench.zolt.test";
    curl_slist* recipients = curl_slist_append(nullptr, "<someone@zolt.test>");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, "<sender@zolt.test>");
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadUpload);
    for (int i = 0; i < kMessages; ++i) {
      const std::string message = "From: sender@zolt.test\r\nSubject: Message " +
                                  std::to_string(i) +
                                  "\r\nTo: \"Someone\" <someone@zolt.test>\r\n"
                                  "Date: Mon, 5 Jan 2004 14:03:09 +0100\r\n\r\n" +
                                  body + "\r\n";
      // A fresh position for each message, so reading starts at offset 0 again; it stays in scope
      // until the transfer returns.
      Upload upload{&message, 0};
      curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
      if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("curl failed");
    }
    curl_slist_free_all(recipients);
    curl_easy_cleanup(curl);
  }
  if (sink.Messages() != kMessages * static_cast<int>(state.iterations()))
    state.SkipWithError("messages lost");
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_SmtpLibcurl)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
