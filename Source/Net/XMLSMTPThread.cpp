/*
 * Runs the sending of one mail in a loop on its own thread and reports the outcome through two
 * handlers. The number of attempts left is kept in the message header X-MaxRetries, which Execute,
 * OnFailure and the sending code can share. The destructor releases the mail and its data
 * according to the ownership flags, so a handler may still change those flags before the thread
 * ends.
 */
#include "Source/Net/XMLSMTPThread.h"

#include <charconv>

#include "Source/Core/TraceLog.h"

namespace zolt {
namespace {

void Trace(int level, std::string_view category, std::string_view text) {
  if (TTraceLog* log = TraceLog.load()) log->WriteLine(nullptr, level, category, text);
}

// The whole text as a decimal integer, or fallback.
int IntegerOr(const std::string& text, int fallback) {
  // The whole text has to be a number within int: "3" gives 3, while "3x", "+3" and an overflowing
  // value give the fallback.
  int value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end && !text.empty() ? value : fallback;
}

}  // namespace

TXMLSMTPThread::TXMLSMTPThread() : TXMLThread("TXMLSMTPThread") { SetFreeOnTerminate(true); }

TXMLSMTPThread::~TXMLSMTPThread() {
  try {
    if (OwnsSMTP) delete SMTP;
    SMTP = nullptr;
    if (OwnsData) delete Data;
    Data = nullptr;
  } catch (const std::exception& e) {
    if (TraceWarningOn)
      Trace(2, "TXMLSMTPThread",
            std::string("Destroy - Exception while releasing field members: ") + e.what());
  }
}

void TXMLSMTPThread::Execute() {
  if (SMTP == nullptr) return;
  TXMLSMTP& smtp = *SMTP;
  int left = IntegerOr(smtp.Headers.Values("X-MaxRetries"), 1);
  // Nothing left to try from the start still gets its one attempt.
  if (left <= 0) left = 1;
  smtp.Headers.SetValues("X-MaxRetries", std::to_string(left));
  if (TraceDetailOn)
    Trace(4, "TXMLSMTP",
          "TXMLSMTPThread.Execute - Will send MaxRetries[" + std::to_string(left) + "] Sender[" +
              smtp.FromAddress + "]");
  // With a count of 3 and failing sends, left runs 3, 2, 1 and 0, so three attempts are made.
  // Terminated is tested between attempts.
  while (left > 0 && !Terminated()) {
    try {
      smtp.Send2(WithHeaders);
    } catch (const std::exception& e) {
      const int remaining = IntegerOr(smtp.Headers.Values("X-MaxRetries"), 0);
      // Lowered before OnFailure runs, so the handler reads 0 at the last failure.
      smtp.Headers.SetValues("X-MaxRetries",
                             std::to_string(remaining > 0 ? remaining - 1 : remaining));
      try {
        if (OnFailure) OnFailure(Data, this, e);
      } catch (...) {  // a failing handler does not end the retries
      }
      // Read again because the handler may have raised the count or set it to 0.
      left = IntegerOr(smtp.Headers.Values("X-MaxRetries"), 0);
      if (left <= 0 && TraceWarningOn)
        Trace(2, "TXMLSMTPThread",
              "Send2 Sender[" + smtp.FromAddress + "] MaxRetries=0 -> will exit. Mail not sent.");
      if (TraceDetailOn)
        Trace(4, "TXMLSMTP",
              "TXMLSMTPThread.Execute - Handling exception ErrorCode[" +
                  smtp.Headers.Values("X-ErrorContext") + "] Sender[" + smtp.FromAddress +
                  "] MaxRetries[" + std::to_string(left) + "]");
      // An old error must not show up as that of the next attempt.
      smtp.Headers.SetValues("X-ErrorContext", "");
      continue;
    }
    try {
      if (OnSuccess) OnSuccess(Data, this);
    } catch (...) {  // delivered is delivered: a failing handler changes nothing
    }
    if (TraceDetailOn)
      Trace(4, "TXMLSMTP",
            "TXMLSMTPThread.Execute - Mail relayed sucessfully Sender[" + smtp.FromAddress + "]");
    break;
  }
}

}  // namespace zolt
