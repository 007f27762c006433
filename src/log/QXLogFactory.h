#pragma once

#include <memory>
#include <string_view>

#include "log/QXLog.h"

namespace velquon::log {

// Hands out the one logger of the process. Not synchronised: the first call happens on
// the main thread before any receive thread exists.
class TLogFactory {
 public:
  // `componentClass` names the asking class and does not influence the result.
  static std::shared_ptr<ILogging> GetLogger(std::string_view componentClass);
};

}  // namespace velquon::log
