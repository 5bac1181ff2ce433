// The bench application's page GET /page (BarePageDocument.c, rendered as the bare floor renders
// it) served over Asio (standalone, libasio-dev): one io_context run by N threads, one epoll set
// behind it; each connection's read handler parses the requests received (PageHttp.h), builds
// and renders the page in place and writes the answer, kept alive over HTTP/1.1. A connection
// has one operation under way at a time, so its handlers never run at once and need no strand.
//
//   AsioPage <port> <style sheet> [threads]     (threads: those running the io_context, default 8)
//
// Runs until SIGINT or SIGTERM.
#include <array>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "BarePageDocument.h"
#include "PageHttp.h"
#include "PageRender.h"
#include "StopSignals.h"

namespace {

using asio::ip::tcp;

// One client connection, kept alive by the handler of its operation under way.
class TConnection : public std::enable_shared_from_this<TConnection> {
 public:
  explicit TConnection(tcp::socket socket) : socket_(std::move(socket)) {}
  ~TConnection() { AnswerSent(&exchange_); }
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  // Answers the complete requests received in order, then reads more; the connection closes
  // when its client does, after an answer that closes it, or when a write fails.
  void Continue() {
    if (!NextAnswer(&exchange_)) return Read();
    const std::array<asio::const_buffer, 2> answer = {
        asio::buffer(exchange_.unsent[0].iov_base, exchange_.unsent[0].iov_len),
        asio::buffer(exchange_.unsent[1].iov_base, exchange_.unsent[1].iov_len)};
    asio::async_write(socket_, answer,
                      [self = shared_from_this()](const asio::error_code& error, size_t) {
                        AnswerSent(&self->exchange_);
                        if (!error && !self->exchange_.closeAfterAnswer) self->Continue();
                      });
  }

 private:
  void Read() {
    socket_.async_read_some(
        asio::buffer(exchange_.request + exchange_.received, kRequestLimit - exchange_.received),
        [self = shared_from_this()](const asio::error_code& error, size_t got) {
          if (error) return;
          self->exchange_.received += got;
          self->Continue();
        });
  }

  tcp::socket socket_;
  Exchange exchange_{};
};

// Takes every connection waiting once the listener is ready, as the bare server does: one
// accept a turn would queue each behind every busy connection's handlers, and the last of a
// burst of a thousand would wait seconds to be accepted.
void Accept(tcp::acceptor& acceptor) {
  acceptor.async_wait(tcp::acceptor::wait_read, [&acceptor](const asio::error_code& error) {
    if (error == asio::error::operation_aborted) return;  // the acceptor is closing
    for (;;) {
      asio::error_code failed;  // none left, or no descriptor free: those left wait in the backlog
      tcp::socket socket = acceptor.accept(failed);
      if (failed) break;
      socket.set_option(tcp::no_delay(true), failed);  // without it the connection still works
      std::make_shared<TConnection>(std::move(socket))->Continue();
    }
    Accept(acceptor);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: " << argv[0] << " <port> <style sheet> [threads]\n";
    return 2;
  }
  const int threads = argc > 3 ? std::atoi(argv[3]) : 8;
  if (LoadPage("AsioPage", argv[2], "/page", BuildBarePage) != 0) return 1;
  BlockStopSignals();
  asio::io_context io(threads);
  tcp::acceptor acceptor(io);
  try {
    const tcp::endpoint loopback(asio::ip::address_v4::loopback(),
                                 static_cast<unsigned short>(std::atoi(argv[1])));
    acceptor.open(loopback.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(loopback);
    acceptor.listen(4096);
    acceptor.non_blocking(true);
  } catch (const std::exception& e) {
    std::cerr << "AsioPage: cannot listen on port " << argv[1] << ": " << e.what() << '\n';
    return 1;
  }
  Accept(acceptor);
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back([&io] { io.run(); });
  WaitForStop();
  io.stop();
  for (std::thread& thread : pool) thread.join();
  UnloadPage();
  return 0;
}
