#include "stompframe/QXStompFrame.h"

#include <charconv>
#include <limits>

namespace velquon::stomp {

namespace {

constexpr std::string_view kEndMarker("\0\n", 2);
constexpr std::string_view kContentLength = "content-length";

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A content-length value: decimal digits with an optional "+", within a 32-bit int.
// Negative lengths are refused: no frame can carry one, and accepting them would make the
// length arithmetic below meaningless.
bool ToLength(std::string_view value, int& length) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return false;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  return error == std::errc() && end == value.data() + value.size() && length >= 0;
}

// Received text, with the end marker appended when the text holds none. The marker is
// appended virtually, so the usual text frame (read up to its NUL) is not copied once more.
struct FrameText {
  std::string_view text;
  bool markerAppended;

  std::size_t Size() const { return text.size() + (markerAppended ? kEndMarker.size() : 0); }
  char At(std::size_t i) const { return i < text.size() ? text[i] : kEndMarker[i - text.size()]; }

  // The line starting at the 0-based `pos`; see ReadLine. `scratch` holds the rare line that
  // runs into the appended marker (its NUL then belongs to the line).
  std::string_view NextLine(std::size_t& pos, std::string& scratch) const {
    if (pos >= Size()) throw EIncompleteStompFrame("From out of bound.");
    if (pos < text.size()) {
      if (const auto lf = text.find('\n', pos); lf != std::string_view::npos) {
        const auto line = text.substr(pos, lf - pos);
        pos = lf + 1;
        return line;
      }
    }
    if (!markerAppended) throw EIncompleteStompFrame("End of Line not found.");
    scratch.assign(pos < text.size() ? text.substr(pos) : std::string_view());
    if (pos <= text.size()) scratch.push_back('\0');
    pos = Size();
    return scratch;
  }
};

}  // namespace

std::size_t TQXStompFrame::Find(std::string_view name) const {
  for (std::size_t i = 0; i < m_headers.size(); ++i) {
    if (EqualsIgnoreCase(m_headers[i].Name, name)) return i;
  }
  return std::string_view::npos;
}

void TQXStompFrame::SetHeader(std::string_view name, std::string_view value) {
  const auto index = Find(name);
  if (value.empty()) {
    if (index != std::string_view::npos) m_headers.erase(m_headers.begin() + index);
  } else if (index != std::string_view::npos) {
    m_headers[index].Name.assign(name);
    m_headers[index].Value.assign(value);
  } else {
    m_headers.push_back({std::string(name), std::string(value)});
  }
}

std::string TQXStompFrame::GetHeader(std::string_view name) const {
  const auto index = Find(name);
  return index == std::string_view::npos ? std::string() : m_headers[index].Value;
}

void TQXStompFrame::RemoveHeader(std::string_view name) {
  if (const auto index = Find(name); index != std::string_view::npos) {
    m_headers.erase(m_headers.begin() + index);
  }
}

TStompHeaderItem TQXStompFrame::GetHeaderItem(int index) const {
  if (index < 0 || index >= HeaderCount()) throw EQXStompError("index out of bound");
  return m_headers[static_cast<std::size_t>(index)];
}

void TQXStompFrame::CheckHeader(std::string_view name, std::string_view value) {
  constexpr std::string_view kLineBreakOrNul("\n\0", 2);
  if (name.empty() || name.find_first_of(std::string_view("\n\0:", 3)) != std::string_view::npos) {
    throw EQXStompError(
        "A STOMP header name is empty or holds a line feed, NUL or colon; the frame is not sent.");
  }
  if (value.find_first_of(kLineBreakOrNul) != std::string_view::npos) {
    throw EQXStompError("The value of the STOMP header \"" + std::string(name) +
                        "\" holds a line feed or NUL character; the frame is not sent.");
  }
}

void TQXStompFrame::CheckHeaders(const IStompFrame& frame) {
  for (const auto& header : frame.GetHeaders()) CheckHeader(header.Name, header.Value);
}

std::string TQXStompFrame::Output() const {
  std::size_t size = m_command.size() + 1 + 1 + m_body.size() + kEndMarker.size();
  for (const auto& header : m_headers) size += header.Name.size() + header.Value.size() + 2;
  std::string out;
  out.reserve(size);
  out.append(m_command).push_back('\n');
  for (const auto& header : m_headers) {
    out.append(header.Name).append(1, ':').append(header.Value).push_back('\n');
  }
  out.push_back('\n');
  out.append(m_body).append(kEndMarker);
  return out;
}

IStompFramePtr TQXStompFrame::Parse(std::string_view received) {
  const FrameText text{received, received.find(kEndMarker) == std::string_view::npos};
  auto frame = std::make_shared<TQXStompFrame>();
  std::string scratch;
  std::size_t pos = 0;

  const auto command = text.NextLine(pos, scratch);
  if (command.empty()) throw EIncompleteStompFrame("Empty Command");
  frame->m_command.assign(command);

  for (auto line = text.NextLine(pos, scratch); !line.empty(); line = text.NextLine(pos, scratch)) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      throw EQXStompError("header line error " + std::string(line));
    }
    frame->SetHeader(line.substr(0, colon), line.substr(colon + 1));
  }

  // The body part is text[pos, Size()); pos <= received.size() unless the header block ran
  // into the appended marker, in which case the body part is empty.
  const std::size_t bodyPart = text.Size() - pos;
  if (const auto index = frame->Find(kContentLength); index != std::string_view::npos) {
    const auto& value = frame->m_headers[index].Value;
    int length = 0;
    if (!ToLength(value, length)) {
      throw EQXStompError("'" + value + "' is not a valid content-length");
    }
    const auto n = static_cast<std::size_t>(length);
    if (bodyPart < n + kEndMarker.size()) throw EIncompleteStompFrame("frame too short");
    if (text.At(pos + n) != '\0' || text.At(pos + n + 1) != '\n') {
      throw EQXStompError("frame ending error");
    }
    // pos + n + 2 <= Size() puts the body inside the received text.
    frame->m_body.assign(received.substr(pos, n));
    return frame;
  }

  std::size_t end = std::string_view::npos;
  if (!text.markerAppended) {
    end = received.find(kEndMarker, pos);
  } else if (bodyPart >= kEndMarker.size()) {
    end = received.size();  // the received text holds no marker, so the appended one is first
  }
  if (end == std::string_view::npos) throw EIncompleteStompFrame("frame no ending");
  frame->m_body.assign(received.substr(pos, end - pos));
  return frame;
}

int TQXStompFrame::GetContentLength(std::string_view text) {
  const FrameText block{text, false};
  std::string unused;
  std::size_t pos = 0;
  if (text.empty()) return 0;
  for (auto line = block.NextLine(pos, unused); !line.empty(); line = block.NextLine(pos, unused)) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || line.substr(0, colon) != kContentLength) continue;
    int length = 0;
    return ToLength(line.substr(colon + 1), length) ? length : 0;
  }
  return 0;
}

void ReadLine(std::string_view text, std::size_t& position, std::string& line) {
  if (text.empty()) return;
  if (position < 1) throw EIncompleteStompFrame("From out of bound.");
  const FrameText block{text, false};
  std::string unused;
  std::size_t pos = position - 1;
  const auto read = block.NextLine(pos, unused);
  line.assign(read);
  position = pos + 1;
}

}  // namespace velquon::stomp
