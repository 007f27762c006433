// libFuzzer target: TQXStompFrame::Parse on arbitrary received text. Besides crashes it checks
// that a parsed frame, written with a content-length, parses back to the same frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/Exception.h"
#include "stompframe/QXStompFrame.h"

using velquon::stomp::TQXStompFrame;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  velquon::stomp::IStompFramePtr frame;
  try {
    frame = TQXStompFrame::Parse(text);
  } catch (const velquon::platform::Exception&) {
    return 0;  // refused with one of the codec's errors: fine
  }
  TQXStompFrame copy;
  copy.SetCommand(frame->GetCommand());
  for (const auto& header : frame->GetHeaders()) copy.SetHeader(header.Name, header.Value);
  copy.SetHeader("content-length", std::to_string(frame->GetBody().size()));
  copy.SetBody(frame->GetBody());
  const auto wire = copy.Output();
  const auto back = TQXStompFrame::Parse(wire);
  if (back->GetCommand() != copy.GetCommand() || back->GetHeaders() != copy.GetHeaders() ||
      back->GetBody() != copy.GetBody()) {
    std::abort();
  }
  const auto headerBlock = wire.substr(0, wire.size() - copy.GetBody().size() - 2);
  (void)TQXStompFrame::GetContentLength(headerBlock);
  return 0;
}
