#pragma once
// RequestList: the process-wide registry of live requests, which the administration pages walk
// (to list requests and stop uploads), and the request counter that numbers them.
//
// A request adds itself when it is created and removes itself when it is destroyed; the
// registry never owns it. Its operations are serialised on its own lock (TRegistry). The
// counter is incremented atomically, so concurrent requests get distinct numbers.

#include <atomic>
#include <cstdint>

#include "Source/Core/Registry.h"

namespace zolt {

class TXMLRequest;

class TRequestList : public TRegistry<TXMLRequest> {
 public:
  // Removes request; one that is not listed changes nothing.
  void Remove(TXMLRequest* request) {
    RemoveIf([request](const TXMLRequest& listed) { return &listed == request; });
  }
};

// The process-wide request registry; none until the host creates it. A request made without it
// is simply not listed.
inline std::atomic<TRequestList*> RequestList{nullptr};

// The last request number given; 0 at program start.
inline std::atomic<uint32_t> RequestCounter{0};

// The next request number (1, 2, ...; after 2^31 - 1 the numbers wrap around through the
// negative ones).
inline int NextRequestNo() noexcept { return static_cast<int>(RequestCounter.fetch_add(1) + 1); }

}  // namespace zolt
