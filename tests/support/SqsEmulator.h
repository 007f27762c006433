// SqsEmulatorEndpoint: where the local SQS emulator of the `emulator` tests listens.
#pragma once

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

}  // namespace velquon::testsupport
