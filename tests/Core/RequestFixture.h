#pragma once
// A test with what a request needs around it: the framework clock pinned (PinnedClock), a
// wall clock standing still, a request registry, and helpers that make requests over
// in-memory host objects. Everything process-wide is restored afterwards.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Source/Core/RequestList.h"
#include "Source/Core/XMLHashMap.h"
#include "Source/Core/XMLRequest.h"
#include "platform/host/MemoryWebObjects.h"
#include "platform/os/Clock.h"
#include "tests/Core/ClockFixture.h"

namespace zolt::testsupport {

class RequestTest : public PinnedClock {
 protected:
  using Fields = std::vector<std::pair<std::string, std::string>>;

  // 2024-03-05 09:07:02 on both clocks.
  static constexpr TDateTime kNow = 45356.0 + (9 * 3600 + 7 * 60 + 2) / 86400.0;

  void SetUp() override {
    PinnedClock::SetUp();
    XMLUtils::SetClockReference({now, kNow});
    savedList_ = RequestList.exchange(&list_);
  }
  void TearDown() override {
    RequestList = savedList_;
    PinnedClock::TearDown();
  }

  // A request over a web request with method and fields, and a web response.
  platform::automation::Ref<TXMLRequest> MakeRequest(std::string method = "GET",
                                                     Fields fields = {}) {
    webRequest = platform::automation::MakeRef<platform::host::TMemoryWebRequest>(
        std::move(method), std::move(fields));
    webResponse = platform::automation::MakeRef<platform::host::TMemoryWebResponse>();
    return platform::automation::MakeRef<TXMLRequest>(webRequest, webResponse, wallClock);
  }
  // A request without host objects.
  platform::automation::Ref<TXMLRequest> MakeBareRequest() {
    return platform::automation::MakeRef<TXMLRequest>(nullptr, nullptr, wallClock);
  }
  // A context of name=value items, as the application's InitParams.
  static platform::automation::Ref<IXMLContext2> Params(std::string_view commaText) {
    auto params = platform::automation::MakeRef<TXMLHashMap>();
    params->SetCommaText(commaText);
    return params;
  }

  platform::os::ManualClock wallClock{kNow};
  TRequestList list_;
  platform::automation::Ref<platform::host::TMemoryWebRequest> webRequest;
  platform::automation::Ref<platform::host::TMemoryWebResponse> webResponse;

 private:
  TRequestList* savedList_ = nullptr;
};

}  // namespace zolt::testsupport
