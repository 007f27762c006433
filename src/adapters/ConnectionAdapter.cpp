/*
 * Creates an empty connection registration as a TConn record behind IConnection.
 */
#include "adapters/ConnectionAdapter.h"

namespace velquon::adapters {

std::shared_ptr<IConnection> NewConnection() {
  return std::make_shared<TConn>();
}

}  // namespace velquon::adapters
