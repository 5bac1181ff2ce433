/*
 * Runs a libmicrohttpd daemon on a thread of its own and turns its callbacks into one complete
 * request per handler call. RecordTarget creates the state of a request, Access fills it over
 * several calls and then answers through Handle, and Completed frees it. The handler runs on the
 * daemon's single thread, so a slow one holds up the other connections. The request list and the
 * connection count are shared with the test's thread under one mutex.
 */
#include "tests/support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>

#include <memory>
#include <stdexcept>

namespace zolt::testsupport {

namespace {

// Lives for one request, not for the whole connection: a kept-alive connection gets a new one each
// time. The parser writes into request through a raw pointer, so the destructor's body destroys it
// while request still exists.
struct TConnectionState {
  TTestRequest request;
  MHD_PostProcessor* parser = nullptr;
  bool started = false;
  ~TConnectionState() {
    if (parser) MHD_destroy_post_processor(parser);
  }
};

MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
  static_cast<TTestRequest*>(cls)->headers.emplace_back(key, value ? value : "");
  return MHD_YES;
}

// A long value arrives in several pieces, hence the append. Fields that repeat a name are joined
// too: a=1&a=2 gives "12" for a.
MHD_Result CollectField(void* cls, MHD_ValueKind, const char* key, const char* filename,
                        const char*, const char*, const char* data, uint64_t, size_t size) {
  auto& request = *static_cast<TTestRequest*>(cls);
  request.formValues[key].append(data, size);
  if (filename) request.formFileNames[key] = filename;
  return MHD_YES;
}

// Called first for each request: keeps its target as sent, before the daemon decodes it.
void* RecordTarget(void*, const char* uri, MHD_Connection*) {
  auto* state = new TConnectionState;
  state->request.target = uri ? uri : "";
  return state;
}

MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                  const char* version, const char* uploadData, size_t* uploadSize,
                  void** connectionCls) {
  auto* server = static_cast<TLoopbackHttpServer*>(cls);
  if (*connectionCls == nullptr) *connectionCls = new TConnectionState;
  // RecordTarget has already set the pointer, so a null check cannot tell the first call for a
  // request; the started flag does. That call brings the headers only, and returning without a
  // response makes the daemon go on to the body.
  if (auto* state = static_cast<TConnectionState*>(*connectionCls); !state->started) {
    state->started = true;
    state->request.method = method;
    state->request.url = url;
    state->request.version = version;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, CollectHeader, &state->request);
    // Null when the body's content type is not a form's; the raw body is still collected then.
    state->parser = MHD_create_post_processor(connection, 65536, CollectField, &state->request);
    return MHD_YES;
  }
  auto* state = static_cast<TConnectionState*>(*connectionCls);
  // Setting the size to 0 tells the daemon that the whole piece was consumed. The call after the
  // last piece comes with size 0 and falls through to the answer.
  if (*uploadSize > 0) {
    state->request.body.append(uploadData, *uploadSize);
    if (state->parser) MHD_post_process(state->parser, uploadData, *uploadSize);
    *uploadSize = 0;
    return MHD_YES;
  }
  const TTestResponse answer = server->Handle(state->request);
  // The body is copied because the daemon may send it after this function has returned and answer
  // is gone.
  MHD_Response* response = MHD_create_response_from_buffer(
      answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
  for (const auto& [name, value] : answer.headers)
    MHD_add_response_header(response, name.c_str(), value.c_str());
  const MHD_Result queued =
      MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
  // Drops only this function's reference; a queued response keeps its own until it is sent.
  MHD_destroy_response(response);
  return queued;
}

void Completed(void*, MHD_Connection*, void** connectionCls, MHD_RequestTerminationCode) {
  delete static_cast<TConnectionState*>(*connectionCls);
  *connectionCls = nullptr;
}

// Also called when a connection closes, so only the start counts. Two requests over one kept-alive
// connection count as 1.
void NotifyConnection(void* cls, MHD_Connection*, void**, MHD_ConnectionNotificationCode code) {
  if (code == MHD_CONNECTION_NOTIFY_STARTED)
    static_cast<TLoopbackHttpServer*>(cls)->CountConnection();
}

}  // namespace

std::string TTestRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  return {};
}

// Tells an absent header (0) from one sent empty, for which Header gives the same result.
int TTestRequest::HeaderCount(const std::string& name) const {
  int count = 0;
  for (const auto& header : headers) count += strcasecmp(header.first.c_str(), name.c_str()) == 0;
  return count;
}

TLoopbackHttpServer::TLoopbackHttpServer(THandler handler) : handler_(std::move(handler)) {
  Start(false);
}

TLoopbackHttpServer::TLoopbackHttpServer(std::string address, THandler handler)
    : handler_(std::move(handler)), address_(std::move(address)) {
  Start(false);
}

TLoopbackHttpServer::TLoopbackHttpServer(THandler handler, std::string certificatePem,
                                         std::string keyPem)
    : handler_(std::move(handler)),
      certificatePem_(std::move(certificatePem)),
      keyPem_(std::move(keyPem)) {
  Start(true);
}

// Called last in each constructor, since the daemon's thread may use the members as soon as it
// starts. The port in address stays 0, so the system picks a free one, which is read back from the
// daemon at the end.
void TLoopbackHttpServer::Start(bool tls) {
  tls_ = tls;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  if (::inet_pton(AF_INET, address_.c_str(), &address.sin_addr) != 1)
    throw std::runtime_error("not an IPv4 address: " + address_);
  if (tls)
    daemon_ = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_TLS, 0, nullptr, nullptr, Access, this,
        MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_NOTIFY_COMPLETED, Completed, nullptr,
        MHD_OPTION_URI_LOG_CALLBACK, RecordTarget, nullptr, MHD_OPTION_CONNECTION_TIMEOUT, 30u,
        MHD_OPTION_NOTIFY_CONNECTION, NotifyConnection, this, MHD_OPTION_HTTPS_MEM_CERT,
        certificatePem_.c_str(), MHD_OPTION_HTTPS_MEM_KEY, keyPem_.c_str(), MHD_OPTION_END);
  else
    daemon_ = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD, 0, nullptr, nullptr, Access, this, MHD_OPTION_SOCK_ADDR,
        &address, MHD_OPTION_NOTIFY_COMPLETED, Completed, nullptr, MHD_OPTION_URI_LOG_CALLBACK,
        RecordTarget, nullptr, MHD_OPTION_CONNECTION_TIMEOUT, 30u, MHD_OPTION_NOTIFY_CONNECTION,
        NotifyConnection, this, MHD_OPTION_END);
  if (daemon_ == nullptr) throw std::runtime_error("the loopback HTTP server did not start");
  port_ = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT)->port;
}

// Stopping the daemon ends its thread before the members that the callbacks use are destroyed.
TLoopbackHttpServer::~TLoopbackHttpServer() { MHD_stop_daemon(daemon_); }

std::string TLoopbackHttpServer::Url(const std::string& path) const {
  return (tls_ ? "https://" : "http://") + address_ + ":" + std::to_string(port_) + path;
}

std::vector<TTestRequest> TLoopbackHttpServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int TLoopbackHttpServer::Connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void TLoopbackHttpServer::CountConnection() {
  std::lock_guard lock(mutex_);
  ++connections_;
}

// The request is stored before the handler runs, so Requests() already includes it there. The lock
// is released first because the mutex is not recursive: a handler that calls Requests() or
// Connections() would otherwise deadlock.
TTestResponse TLoopbackHttpServer::Handle(TTestRequest request) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  return handler_(request);
}

}  // namespace zolt::testsupport
