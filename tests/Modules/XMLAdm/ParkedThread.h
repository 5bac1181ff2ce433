#pragma once
// A real framework thread for the thread list: registered when made, suspended until resumed,
// and once resumed parked until it is freed.

#include <future>
#include <string>

#include "Source/Core/XMLThread.h"

namespace zolt::testsupport {

class ParkedThread : public TXMLThread {
 public:
  explicit ParkedThread(std::string className = "TParkedThread")
      : TXMLThread(std::move(className)) {}
  ~ParkedThread() override {
    release_.set_value();
    WaitFor();
  }

 protected:
  void Execute() override { release_.get_future().wait(); }

 private:
  std::promise<void> release_;
};

}  // namespace zolt::testsupport
