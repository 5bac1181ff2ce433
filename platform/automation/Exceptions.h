#pragma once
// The framework's exception hierarchy.
//
// Every exception the system raises derives from zolt::Exception, which carries a UTF-8 message
// and can raise a new object of its own most-derived class with another message. That is what
// XMLUtils::Reraise builds on to add a context line while keeping the class, so a caller further
// out can still tell a failure's kind by its type.

#include <stdexcept>
#include <string>

namespace zolt {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message = {}) : message_(std::move(message)) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }

  // The system's name of the class, as shown in logs and the ExceptionClass header.
  virtual const char* ClassName() const noexcept { return "Exception"; }

  // Raises a default-constructed object of this exception's own class carrying `message`.
  [[noreturn]] virtual void RaiseWithMessage(std::string message) const {
    throw Exception(std::move(message));
  }

 private:
  std::string message_;
};

}  // namespace zolt

// Declares an exception class `Name` deriving from `Base` that reports its own class name and
// re-raises as itself. Only the message is carried when it is re-raised.
#define ZOLT_EXCEPTION_CLASS(Name, Base)                                     \
  class Name : public Base {                                                 \
   public:                                                                   \
    explicit Name(std::string message = {}) : Base(std::move(message)) {}    \
    const char* ClassName() const noexcept override { return #Name; }        \
    [[noreturn]] void RaiseWithMessage(std::string message) const override { \
      throw Name(std::move(message));                                        \
    }                                                                        \
  }

namespace zolt {

// The platform's input/output error (a failed file operation).
ZOLT_EXCEPTION_CLASS(EInOutError, Exception);

// The operating system refused a call (a program that cannot be started, a failed wait); the
// message holds the system's error text.
ZOLT_EXCEPTION_CLASS(EOSError, Exception);

// The platform's list index error: "List index out of bounds (%d)" with the offending index.
ZOLT_EXCEPTION_CLASS(EListError, Exception);

// An object asked for an interface that it does not implement: "Interface not supported".
ZOLT_EXCEPTION_CLASS(EIntfCastError, Exception);

// An object taken as a class it is not: "Invalid class typecast".
ZOLT_EXCEPTION_CLASS(EInvalidCast, Exception);

}  // namespace zolt
