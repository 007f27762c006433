#pragma once

// TLogFactory: hands out the process's one logger.

#include <memory>
#include <string_view>

#include "log/QXLog.h"

namespace velquon::log {

// Hands out the one logger of the process, created on the first call. Thread-safe.
class TLogFactory {
 public:
  // `componentClass` names the asking class and does not influence the result.
  static std::shared_ptr<ILogging> GetLogger(std::string_view componentClass);
};

}  // namespace velquon::log
