#pragma once
// In-memory web request and response objects: a host that keeps everything the framework
// writes, for tests and for running requests without a web server. Sending records the status
// and the body bytes instead of writing to a socket.
//
// Used by one thread at a time, like the objects of a real host.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/StoredWebResponse.h"
#include "platform/host/WebObjects.h"

namespace platform::host {

class TMemoryWebRequest : public platform::automation::TInterfacedObject<IWebRequest> {
 public:
  // fields: headers and server variables as name, value pairs.
  TMemoryWebRequest(std::string method, std::vector<std::pair<std::string, std::string>> fields,
                    std::string content = {});

  std::string Method() const override { return method_; }
  // The first field whose name matches without regard to case.
  std::string GetFieldByName(std::string_view name) const override;
  std::string Content() const override { return content_; }
  void WriteString(std::string_view bytes) override { written_.append(bytes); }

  // Everything WriteString wrote, in order.
  const std::string& Written() const { return written_; }

 private:
  std::string method_;
  std::vector<std::pair<std::string, std::string>> fields_;
  std::string content_;
  std::string written_;
};

class TMemoryWebResponse : public TStoredWebResponse {
 public:
  TMemoryWebResponse() = default;

  // The first call records the body (the stream's remaining bytes, else Content) and the
  // status; later calls do nothing.
  void SendResponse() override;
  bool Sent() const override { return sendCount_ > 0; }

  // What went out: the body bytes of the first send, and how often sending was asked for.
  const std::string& SentBody() const { return sentBody_; }
  int SendCount() const { return sendCount_; }

 private:
  std::string sentBody_;
  int sendCount_ = 0;
};

}  // namespace platform::host
