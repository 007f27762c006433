#pragma once

// IStompFrame, IStompFramePtr: the STOMP frame interface.

#include <memory>
#include <string>
#include <string_view>

#include "stompframe/QXStompTypes.h"

namespace velquon::stomp {

// A STOMP frame: command, ordered headers with case-insensitive unique names, body.
// Header rules: setting an existing name replaces it in place (keeping its position, taking
// the new spelling); an empty value removes the header and never adds one.
// Not thread-safe; a frame is built and read by one thread at a time.
class IStompFrame {
 public:
  virtual ~IStompFrame() = default;

  virtual const std::string& GetBody() const = 0;
  virtual const std::string& GetCommand() const = 0;
  virtual void SetBody(std::string body) = 0;
  virtual void SetCommand(std::string command) = 0;
  virtual void SetHeader(std::string_view name, std::string_view value) = 0;
  // Empty when absent.
  virtual std::string GetHeader(std::string_view name) const = 0;
  virtual void RemoveHeader(std::string_view name) = 0;
  virtual void ClearHeaders() = 0;
  // The wire form: command LF, name:value LF per header, LF, body, NUL, LF. Nothing escaped.
  virtual std::string Output() const = 0;
  virtual int HeaderCount() const = 0;
  virtual TStompHeaders GetHeaders() const = 0;
  // EQXStompError "index out of bound" outside 0 .. HeaderCount()-1.
  virtual TStompHeaderItem GetHeaderItem(int index) const = 0;
};

using IStompFramePtr = std::shared_ptr<IStompFrame>;

}  // namespace velquon::stomp
