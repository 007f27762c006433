#pragma once

#include <exception>
#include <string>
#include <typeinfo>

namespace velquon::xb::testing {

// Runs `action` and returns the message of what it raised as E, or a note saying what
// happened instead, so a failing comparison shows it.
template <typename E, typename Action>
std::string RaisedMessage(Action&& action) {
  try {
    action();
  } catch (const E& error) {
    return error.what();
  } catch (const std::exception& error) {
    return std::string("<other exception ") + typeid(error).name() + ": " + error.what() + ">";
  }
  return "<nothing raised>";
}

}  // namespace velquon::xb::testing
