#include "log/QXLogFactory.h"

#include "log/QXLogger.h"

namespace velquon::log {

// Created on first use and kept until the process ends; the local static makes the lazy
// creation safe even if a first call ever came from two threads.
std::shared_ptr<ILogging> TLogFactory::GetLogger(std::string_view /*componentClass*/) {
  static const std::shared_ptr<ILogging> logger = std::make_shared<TSimpleLogger>();
  return logger;
}

}  // namespace velquon::log
