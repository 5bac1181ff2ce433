#pragma once
// The re-raise convention: a routine that catches a failure adds its own context line in front
// of the message and raises the same class again, so the final message reads as a call trace
// from the outermost routine inwards.

#include <string_view>

#include "platform/automation/Exceptions.h"

namespace zolt {

// Leaves a request's processing on a routine stop (a time-out, a killed request: message
// "REQUEST_KILLED"); answered briefly and not logged as a fault.
ZOLT_EXCEPTION_CLASS(EZOLTExit, Exception);
// A failure of no framework class, carried on under the framework's base (its message kept).
ZOLT_EXCEPTION_CLASS(EZOLTException, Exception);
// A failure caused by what the user sent, not by the system.
ZOLT_EXCEPTION_CLASS(EUser, Exception);
// A parameter of a data instruction that fails its constraint or pattern.
ZOLT_EXCEPTION_CLASS(EConstraint, EUser);

}  // namespace zolt

namespace zolt::XMLUtils {

// Raises a new exception of exactly e's class whose message is contextLine, CR LF, then e's
// message. Never returns. Safe on any thread.
[[noreturn]] void Reraise(const Exception& e, std::string_view contextLine);

}  // namespace zolt::XMLUtils
