#pragma once

// MessageOf: the message of the exception a call raises. Stateless; thread-safe.

#include <exception>
#include <string>
#include <typeinfo>

namespace velquon::testsupport {

// Describes the exception being handled; call inside a catch block.
inline std::string DescribeOtherException() {
  try {
    throw;
  } catch (const std::exception& other) {
    return std::string("<other exception ") + typeid(other).name() + ": " + other.what() + ">";
  } catch (...) {
    return "<other exception>";
  }
}

// Runs `action` and returns the message of the exception of type E it raises. When it raises
// nothing, or something that is not an E, the result says so ("<no exception>",
// "<other exception TYPE: message>"), so a failing comparison shows what happened instead.
template <typename E = std::exception, typename Action>
std::string MessageOf(Action&& action) {
  try {
    action();
  } catch (const E& error) {
    return error.what();
  } catch (...) {
    return DescribeOtherException();
  }
  return "<no exception>";
}

}  // namespace velquon::testsupport
