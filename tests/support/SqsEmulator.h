// SqsEmulatorEndpoint, UniqueEmulatorQueueName: the local SQS emulator of the `emulator` tests.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace velquon::testsupport {

// $VELQUON_SQS_EMULATOR_URL, else the first line of the endpoint file scripts/sqs-emulator
// writes; "" when neither is there.
inline std::string SqsEmulatorEndpoint(const std::string& endpointFile) {
  if (const char* url = std::getenv("VELQUON_SQS_EMULATOR_URL"); url != nullptr && *url != '\0')
    return url;
  std::string line;
  std::ifstream in(endpointFile);
  std::getline(in, line);
  return line;
}

// `base` with a part unique to this test process, a ".fifo" suffix kept last: the emulator
// outlives a test run, and a name deleted within the last 60 s cannot be made again.
inline std::string UniqueEmulatorQueueName(const std::string& base) {
  static const std::string run =
      std::to_string(::getpid()) + "-" +
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000000);
  const bool fifo = base.ends_with(".fifo");
  return (fifo ? base.substr(0, base.size() - 5) : base) + "-" + run + (fifo ? ".fifo" : "");
}

}  // namespace velquon::testsupport
