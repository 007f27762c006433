// TCliOptions, TCliCommand, EUsageError: velquon-cli's command line — the commands, their
// options, the help texts and the parser.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Exception.h"

namespace velquon::cli {

// The command line is wrong; exit status 1 with the usage line.
class EUsageError : public platform::Exception {
 public:
  using Exception::Exception;
};

// One command: its name, the positional argument it takes (empty: none), the options it
// accepts besides the global and broker ones, and its help.
struct TCliCommand {
  const char* Name;
  const char* Argument;  // e.g. "QUEUE"; nullptr: no argument
  std::vector<const char*> Options;
  bool NeedsBroker;
  const char* Summary;
  const char* Details;
  const char* Example;
};

const std::vector<TCliCommand>& Commands();
const TCliCommand* FindCommand(const std::string& name);

// Everything the command line says. Plain value type.
struct TCliOptions {
  bool Help = false;
  bool Json = false;
  std::optional<std::string> ConfigFile;
  std::string Command;
  std::string Argument;  // the command's positional argument
  // Choosing the broker.
  std::optional<std::string> Registration;
  std::optional<std::string> Type;  // activemq | xmlblaster | sqs | sqs-soap
  std::optional<std::string> Url;
  std::optional<std::string> User;
  std::optional<std::string> PasswordEnv;
  bool PasswordStdin = false;
  std::optional<std::string> Region;
  std::optional<std::string> SessionTokenEnv;  // names the variable holding an SQS session token
  std::optional<std::string> Mode;             // auto | agent | stomp
  // Command options.
  std::optional<std::size_t> Max;
  std::optional<std::size_t> Count;
  std::optional<std::size_t> Connections;
  std::optional<std::string> Body;
  std::optional<std::string> File;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::vector<std::pair<std::string, std::string>> Properties;
  bool Topic = false;
  bool SkipBad = false;
  std::optional<double> TimeoutSeconds;
};

// Parses argv[1..]; EUsageError names what is wrong. Options may come before or after the
// command, as "--name value" or "--name=value".
TCliOptions ParseArguments(const std::vector<std::string>& args);

// The tool's help (every command, one line each) and one command's help with its example.
std::string ToolHelp();
std::string CommandHelp(const TCliCommand& command);
// "Usage: velquon-cli [--config FILE] [--json] COMMAND [ARGS]  (--help for more)"
std::string UsageLine();

}  // namespace velquon::cli
