#pragma once

// The message texts of the STOMP transport stack (no classes).

#include <string_view>

namespace velquon::transport {

// Message texts of the STOMP transport stack. Those with %s are patterns for platform::Format.
inline constexpr std::string_view kNoAdapterClassesRegistered = "No adapter classes registered";
inline constexpr std::string_view kNoDefaultAdapterClass = "No default adapter class defined";
inline constexpr std::string_view kAdapterClassAlreadyRegistered =
    "Adapter class %s is already registered";
inline constexpr std::string_view kAdapterClassNotFound = "Adapter class %s not found";
inline constexpr std::string_view kFeatureNotImplemented = "Feature not implemented";
inline constexpr std::string_view kCannotCreateListeningThread = "Cannot create listening thread.";
inline constexpr std::string_view kConnectionClosed = "The connection to the broker is closed.";
inline constexpr std::string_view kReadStalled =
    "The broker sent no data for %s ms in the middle of a frame; the connection is closed.";
inline constexpr std::string_view kNoCommAdapterRegistered = "No communication adapter registered";

}  // namespace velquon::transport
