#pragma once
// TXMLSMTPThread: sends one prepared message on a thread of its own, retrying it as often as its
// header X-MaxRetries allows (one attempt when it is missing or no number).
//
// After each failed attempt X-MaxRetries goes down by one and OnFailure runs with the failure;
// the handler may change X-MaxRetries (the SMTP instruction queues its follow-up action when it
// reads 0). When it reaches 0 no further attempt is made. A value of 0 or below from the start
// allows one attempt and no retry, so that no mail is ever dropped without an attempt or a
// report. A delivered message runs OnSuccess. Both handlers run on the mail thread; what they
// share with other threads is theirs to guard. The thread never raises: every failure goes to
// OnFailure and the trace.
//
// The creator sets SMTP, Data and the handlers, then resumes the thread, which frees itself when
// it ends, and with it SMTP (when OwnsSMTP) and Data (when OwnsData).

#include <exception>
#include <functional>

#include "Source/Core/Objects.h"
#include "Source/Core/XMLThread.h"
#include "Source/Net/XMLSMTP.h"

namespace zolt {

class TXMLSMTPThread : public TXMLThread, public TObject {
 public:
  using TSuccessEvent = std::function<void(TObject* data, TXMLSMTPThread* sender)>;
  using TFailureEvent =
      std::function<void(TObject* data, TXMLSMTPThread* sender, const std::exception& error)>;

  // Suspended, FreeOnTerminate set.
  TXMLSMTPThread();
  ~TXMLSMTPThread() override;

  TXMLSMTP* SMTP = nullptr;
  bool OwnsSMTP = true;
  TObject* Data = nullptr;
  bool OwnsData = false;
  bool WithHeaders = true;
  TSuccessEvent OnSuccess;
  TFailureEvent OnFailure;

 protected:
  void Execute() override;
};

}  // namespace zolt
