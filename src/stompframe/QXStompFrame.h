#pragma once

// TQXStompFrame, EIncompleteStompFrame: the frame object and its codec.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "stompframe/QXStompInterfaces.h"
#include "stompframe/QXStompTypes.h"

namespace velquon::stomp {

// The frame text ends before a line, header block or body is complete.
class EIncompleteStompFrame : public EQXStompError {
 public:
  using EQXStompError::EQXStompError;
};

// The frame object and the wire codec. The codec does no I/O: text in, frame out.
// Not thread-safe (see IStompFrame); the class operations are pure and may run on any thread.
class TQXStompFrame final : public IStompFrame {
 public:
  const std::string& GetBody() const override { return m_body; }
  const std::string& GetCommand() const override { return m_command; }
  void SetBody(std::string body) override { m_body = std::move(body); }
  void SetCommand(std::string command) override { m_command = std::move(command); }
  void SetHeader(std::string_view name, std::string_view value) override;
  std::string GetHeader(std::string_view name) const override;
  void RemoveHeader(std::string_view name) override;
  void ClearHeaders() override { m_headers.clear(); }
  std::string Output() const override;
  int HeaderCount() const override { return static_cast<int>(m_headers.size()); }
  TStompHeaders GetHeaders() const override { return m_headers; }
  TStompHeaderItem GetHeaderItem(int index) const override;

  // Builds a frame from received text. Accepts both shapes the transport hands over: a body
  // followed by NUL LF, or a body read up to its NUL with the end marker already removed.
  // With a content-length header (any letter case) exactly that many body bytes are taken.
  // Raises EIncompleteStompFrame or EQXStompError with the codec's fixed messages.
  static IStompFramePtr Parse(std::string_view text);

  // Value of the first "content-length" line (exact case) of a header block that ends with an
  // empty line; 0 when absent or not a non-negative decimal number.
  static int GetContentLength(std::string_view text);

  // STOMP 1.0 has no escaping: a line feed or NUL in a header would end it early and let the
  // rest of the text pass for further headers or a body. EQXStompError (naming the header,
  // never its value) when `name` is empty or holds a colon, line feed or NUL, or when `value`
  // holds a line feed or NUL.
  static void CheckHeader(std::string_view name, std::string_view value);
  // CheckHeader for each header of `frame`.
  static void CheckHeaders(const IStompFrame& frame);

 private:
  // Index of the header named `name` (ASCII case-insensitive), or npos.
  std::size_t Find(std::string_view name) const;

  std::string m_command;
  TStompHeaders m_headers;  // names unique (case-insensitive), values never empty
  std::string m_body;
};

// Reads the LF-terminated line of `text` that starts at the 1-based `position` into `line`
// (without the LF; a CR before it stays) and moves `position` past the LF.
// An empty `text` leaves both unchanged. EIncompleteStompFrame "From out of bound." when
// `position` lies beyond the text, "End of Line not found." when no LF follows.
void ReadLine(std::string_view text, std::size_t& position, std::string& line);

}  // namespace velquon::stomp
