#pragma once

// Exception, ESocketError, EConnClosedGracefully, EReadTimeout, EReadLnMaxLineLengthExceeded,
// EInOutError, Format: the exception family and message patterns.

#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

namespace velquon::platform {

// The general exception class: every named exception of the system derives from it
// and carries a fixed English message text.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : m_message(std::move(message)) {}
  const char* what() const noexcept override { return m_message.c_str(); }
  const std::string& Message() const noexcept { return m_message; }

 private:
  std::string m_message;
};

// Socket-level failures (name resolution, refused connection, write on a broken socket).
class ESocketError : public Exception {
 public:
  using Exception::Exception;
};

// The peer closed the connection and no unread input remains.
class EConnClosedGracefully : public Exception {
 public:
  EConnClosedGracefully() : Exception("Connection Closed Gracefully.") {}
};

// An exact-length read did not complete within the read time-out.
class EReadTimeout : public Exception {
 public:
  EReadTimeout() : Exception("Read timed out.") {}
};

// A read up to a terminator found no terminator within the maximum line length.
class EReadLnMaxLineLengthExceeded : public Exception {
 public:
  EReadLnMaxLineLengthExceeded() : Exception("Max line length exceeded.") {}
};

// Writing to standard output or a file failed.
class EInOutError : public Exception {
 public:
  using Exception::Exception;
};

// Replaces each "%s" of `pattern`, left to right, by the next argument.
std::string Format(std::string_view pattern, std::initializer_list<std::string_view> args);

}  // namespace velquon::platform
