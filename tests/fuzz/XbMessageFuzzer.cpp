// libFuzzer target: the xmlBlaster message decoder on arbitrary received bodies. Besides
// crashes it checks that a decoded message, encoded again, decodes to the same units.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/Exception.h"
#include "xmlblaster/xbSocket.h"

using namespace velquon::xb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  std::shared_ptr<IRpcResult> result;
  try {
    result = DecodeMessage(body);
  } catch (const velquon::platform::Exception&) {
    return 0;  // refused with one of the decoder's errors: fine
  }
  if (result->IsError()) return 0;
  TRpcFunction again(result->GetMethodName());
  again.GetMsgUnits() = result->GetMsgUnits();
  const auto wire = EncodeMessage(again, result->GetRequestId(), kReturnFlags);
  const auto back = DecodeMessage(std::string_view(wire).substr(kLengthFieldSize));
  // An empty list is sent as one empty unit, so only a non-empty one must come back as it was.
  if (!result->GetMsgUnits().empty() && back->GetMsgUnits() != result->GetMsgUnits()) std::abort();
  return 0;
}
