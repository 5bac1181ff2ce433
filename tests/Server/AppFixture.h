#pragma once
// An application object that is the process's XMLApplication for the test's life; the previous
// one comes back afterwards.

#include "Source/Server/App/XMLApp.h"

namespace zolt::testsupport {

class ScopedApplication {
 public:
  ScopedApplication() : saved_(XMLApplication) { XMLApplication = &app; }
  ~ScopedApplication() { XMLApplication = saved_; }
  ScopedApplication(const ScopedApplication&) = delete;
  ScopedApplication& operator=(const ScopedApplication&) = delete;

  TXMLApplication app;

 private:
  TXMLApplication* saved_;
};

}  // namespace zolt::testsupport
