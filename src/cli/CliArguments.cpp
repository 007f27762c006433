/*
 * Parses velquon-cli's command line and writes its help. Two tables drive it: OptionSpecs gives
 * each option's value and broker flags, and Commands gives each command's argument, extra options,
 * broker need and help texts. ParseArguments reads every option into TCliOptions before it knows
 * the command. It then takes the command from the first positional argument and checks the
 * remembered options, the argument count and option combinations against it. ToolHelp and
 * CommandHelp both render the command table.
 */
#include "cli/CliArguments.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "adapters/BrokerMessage.h"

namespace velquon::cli {

namespace {

// One accepted option. An argument matches its Long or Short name, and ParseArguments always
// records the Long name.
struct TOptionSpec {
  const char* Long;
  const char* Short;  // nullptr: none
  bool TakesValue;
  bool Broker;  // chooses the broker: allowed with every command that needs one
};

// Global options (--config, --json, --help) go with every command; broker options with those
// that talk to a broker; the rest only where a command lists them.
const std::vector<TOptionSpec>& OptionSpecs() {
  // Long names here must match the strings in each command's Options list and the branches in
  // ParseArguments.
  static const std::vector<TOptionSpec> specs = {
      {"--config", nullptr, true, false},
      {"--json", nullptr, false, false},
      {"--help", "-h", false, false},
      {"--registration", "-r", true, true},
      {"--type", nullptr, true, true},
      {"--url", nullptr, true, true},
      {"--user", nullptr, true, true},
      {"--password-env", nullptr, true, true},
      {"--password-stdin", nullptr, false, true},
      {"--region", nullptr, true, true},
      {"--session-token-env", nullptr, true, true},
      {"--mode", nullptr, true, true},
      {"--max", nullptr, true, false},
      {"--count", nullptr, true, false},
      {"--connections", nullptr, true, false},
      {"--body", nullptr, true, false},
      {"--file", nullptr, true, false},
      {"--header", nullptr, true, false},
      {"--property", nullptr, true, false},
      {"--topic", nullptr, false, false},
      {"--skip-bad", nullptr, false, false},
      {"--timeout", nullptr, true, false},
  };
  return specs;
}

bool IsGlobal(const std::string& name) {
  // Names the only options with Broker false that still go with every command. Any other
  // non-broker option must appear in the command's Options.
  return name == "--config" || name == "--json" || name == "--help";
}

std::size_t ParseCount(const std::string& option, const std::string& text, bool allowZero) {
  // Only digits are allowed, so "", "-1", "+5" and " 5" are refused before strtoull, which would
  // otherwise take a sign or leading blanks.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
    throw EUsageError(option + " needs a whole number, not \"" + text + "\"");
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  // A value beyond unsigned long long sets ERANGE. "0" is refused unless allowZero, which only
  // --max passes, so "--max 0" parses to 0 and "--count 0" fails.
  if (errno == ERANGE || (!allowZero && value == 0))
    throw EUsageError(option + " needs a number from 1 up, not \"" + text + "\"");
  return static_cast<std::size_t>(value);
}

std::pair<std::string, std::string> ParseNameValue(const std::string& option,
                                                   const std::string& text) {
  // Turns the adapters' parse failure into a usage error that names the option.
  auto pair = adapters::ParseNameValue(text);
  if (!pair) throw EUsageError(option + " needs NAME=VALUE, not \"" + text + "\"");
  return std::move(*pair);
}

}  // namespace

const std::vector<TCliCommand>& Commands() {
  // Each entry holds, in order: the name, the positional argument (nullptr: none), the options
  // beyond the global and broker ones, whether a broker is needed, then the summary, details and
  // example. list is the only entry that needs no broker, so broker options are refused with it.
  static const std::vector<TCliCommand> commands = {
      {"list",
       nullptr,
       {},
       false,
       "the registrations (index, type, URL, user)",
       "Lists the registrations of the configuration file. The index and the URL both name a\n"
       "registration for -r. The file is only read, never written.",
       "velquon-cli list"},
      {"info",
       nullptr,
       {},
       true,
       "version and server information",
       "Prints the broker's version line and its server information.",
       "velquon-cli info -r 1"},
      {"queues",
       nullptr,
       {},
       true,
       "the queue names, one a line",
       "Lists the queues (for SQS their URLs).",
       "velquon-cli queues --type activemq --url 127.0.0.1"},
      {"topics",
       nullptr,
       {},
       true,
       "the topic names, one a line",
       "Lists the topics.",
       "velquon-cli topics -r 1 --json"},
      {"clients",
       nullptr,
       {},
       true,
       "the connected clients, one a line",
       "Lists the clients connected to the broker.",
       "velquon-cli clients -r 1"},
      {"queue-info",
       "NAME",
       {},
       true,
       "a queue's properties",
       "Prints the queue's properties as NAME=VALUE lines (--json: one object).",
       "velquon-cli queue-info orders.in -r 1"},
      {"topic-info",
       "NAME",
       {},
       true,
       "a topic's properties",
       "Prints the topic's properties as NAME=VALUE lines (--json: one object).",
       "velquon-cli topic-info prices -r 1"},
      {"client-info",
       "NAME",
       {},
       true,
       "a client's properties",
       "Prints the client's properties as NAME=VALUE lines (--json: one object).",
       "velquon-cli client-info ID:host-1234 -r 1"},
      {"browse",
       "QUEUE",
       {"--max"},
       true,
       "messages, non-destructively where the broker allows",
       "Shows the queue's messages without taking them (ActiveMQ, xmlBlaster; an SQS receive\n"
       "leaves them visible). --max N caps the count (default 1000); a capped browse says so\n"
       "on standard error. --json writes JSON Lines, the export format.",
       "velquon-cli browse orders.in -r 1 --max 50"},
      {"send",
       "DEST",
       {"--topic", "--count", "--connections", "--body", "--file", "--header", "--property"},
       true,
       "send a message, --count times",
       "Sends one message N times (--count, default 1) to a queue, or a topic with --topic.\n"
       "The body comes from --body, --file or else standard input, byte for byte. --header and\n"
       "--property NAME=VALUE may repeat (ActiveMQ headers: persistent, priority, expires,\n"
       "correlation-id, reply-to, type). Ctrl-C stops a long send; what was sent is counted.\n"
       "--connections N (ActiveMQ, up to 64) spreads the copies over N connections at once,\n"
       "for a broker that handles each connection on one core; their order is then not kept.",
       "velquon-cli send orders.in -r 1 --count 100 --body 'hello' --property region=eu"},
      {"exec",
       "COMMAND",
       {},
       true,
       "a console command (ActiveMQ agent command, xmlBlaster query)",
       "Runs one console command of the broker and prints its answer.",
       "velquon-cli exec 'query -QQueue=*' -r 1"},
      {"export",
       "QUEUE",
       {"--max"},
       true,
       "JSON Lines to standard output",
       "Browses the queue and writes every message as one JSON Lines record (the window's\n"
       "export format) to standard output. --max N caps the count (default: no cap).",
       "velquon-cli export orders.in -r 1 > orders.jsonl"},
      {"import",
       "DEST",
       {"--topic", "--skip-bad"},
       true,
       "JSON Lines from standard input",
       "Sends every record of a JSON Lines message file read from standard input. A broken\n"
       "line is reported with its number and nothing is sent, unless --skip-bad.",
       "velquon-cli import orders.copy -r 2 < orders.jsonl"},
      {"watch",
       "TOPIC",
       {"--count", "--timeout"},
       true,
       "prints messages as they arrive",
       "Subscribes to the topic and prints each message as it arrives (JSON Lines with --json).\n"
       "Ends after --count messages, at Ctrl-C, or after --timeout SECONDS (exit 4 when a\n"
       "--count was not reached by then).",
       "velquon-cli watch prices -r 1 --count 10 --timeout 60"},
      {"create-queue",
       "NAME",
       {},
       true,
       "create a queue",
       "Creates the queue (ActiveMQ: by subscribing to it, which makes it).",
       "velquon-cli create-queue orders --type sqs --region eu-west-1 --user KEYID --password-env "
       "AWS_SECRET_ACCESS_KEY"},
      {"delete-queue",
       "NAME",
       {},
       true,
       "delete a queue",
       "Deletes the queue (ActiveMQ: through the command agent).",
       "velquon-cli delete-queue orders.in -r 2"},
      {"purge",
       "QUEUE",
       {},
       true,
       "remove every message of a queue",
       "Removes every message of the queue.",
       "velquon-cli purge orders.in -r 1"},
  };
  return commands;
}

const TCliCommand* FindCommand(const std::string& name) {
  // A linear search with exact comparison, so "Queues" is not found and gives nullptr.
  for (const auto& command : Commands())
    if (name == command.Name) return &command;
  return nullptr;
}

std::string UsageLine() {
  return "Usage: velquon-cli [--config FILE] [--json] COMMAND [ARGS]  (velquon-cli --help for "
         "more)";
}

std::string ToolHelp() {
  std::ostringstream out;
  out << "velquon-cli: every broker operation of Velquon from the command line.\n\n"
      << "Usage: velquon-cli [--config FILE] [--json] COMMAND [ARGS]\n\n"
      << "Choosing the broker (every command except list):\n"
      << "  -r, --registration NAME    a registration of the configuration file: its index as\n"
      << "                             `list` prints it, or its server URL\n"
      << "  --type activemq|xmlblaster|sqs|sqs-soap --url URL [--user USER]\n"
      << "        [--password-env VAR | --password-stdin] [--region REGION]\n"
      << "        [--mode auto|agent|stomp] [--session-token-env VAR]\n"
      << "                                   an ad-hoc broker, nothing saved\n"
      << "Passwords are never taken from the command line: they come from the registration,\n"
      << "the environment variable named by --password-env, or the first line of standard\n"
      << "input (--password-stdin).\n"
      << "Amazon SQS (--type sqs): --user is the access key id, the password the secret key,\n"
      << "--region the service's region (required), --url the endpoint (default: the region's\n"
      << "public one; http: only for this computer), and a session token comes from the\n"
      << "environment variable named by --session-token-env. --mode chooses how ActiveMQ is\n"
      << "managed: its command agent, STOMP only, or auto (the agent when it answers).\n\n"
      << "Commands:\n";
  for (const auto& command : Commands()) {
    std::string synopsis = command.Name;
    if (command.Argument) synopsis += std::string(" ") + command.Argument;
    out << "  " << synopsis;
    // Pads the synopsis to 24 columns. "create-queue NAME" has 17 characters and gets 7 spaces
    // plus the separating one, while a longer synopsis gets only the single space.
    for (std::size_t i = synopsis.size(); i < 24; ++i) out << ' ';
    out << " " << command.Summary << "\n";
  }
  out << "\nOutput: a table when standard output is a terminal, plain lines otherwise, JSON\n"
      << "with --json. Errors: one line on standard error.\n"
      << "Exit status: 0 done; 1 usage; 2 cannot connect or log in; 3 not found (registration,\n"
      << "queue, topic); 4 timed out; 5 refused by the broker or any other failure.\n\n"
      << "velquon-cli COMMAND --help shows a command's options and an example.\n"
      << "Example: velquon-cli queues --type activemq --url 127.0.0.1:61613 --user joe "
         "--password-env AMQ_PASSWORD\n";
  return out.str();
}

std::string CommandHelp(const TCliCommand& command) {
  std::ostringstream out;
  out << "Usage: velquon-cli " << command.Name;
  if (command.Argument) out << " " << command.Argument;
  // Broker options are not listed per command, so this one phrase stands for them whenever
  // NeedsBroker is set.
  if (command.NeedsBroker) out << " (-r NAME | --type TYPE --url URL ...)";
  for (const char* option : command.Options) {
    const std::string name = option;
    if (name == "--max" || name == "--count" || name == "--connections") {
      out << " [" << name << " N]";
    } else if (name == "--body") {
      // --body opens a bracket that the --file case closes, so the Options list must have --file
      // right after --body, as send does: " [--body TEXT | --file F]".
      out << " [--body TEXT";
    } else if (name == "--file") {
      out << " | --file F]";
    } else if (name == "--header" || name == "--property") {
      out << " [" << name << " NAME=VALUE]...";
    } else if (name == "--timeout") {
      out << " [--timeout SECONDS]";
    } else {
      // --topic and --skip-bad take no value and print as bare flags.
      out << " [" << name << "]";
    }
  }
  out << "\n\n"
      << command.Summary << ".\n"
      << command.Details << "\n\nExample:\n  " << command.Example << "\n";
  return out.str();
}

TCliOptions ParseArguments(const std::vector<std::string>& args) {
  TCliOptions options;
  std::vector<std::string> positional;
  // Options come before the command is known, so each long name is remembered and checked once the
  // command is found.
  std::vector<std::string> seen;  // options given, checked against the command afterwards
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // Everything after "--" is positional even when it starts with '-', as with a queue named
    // "-x".
    if (arg == "--") {
      positional.insert(positional.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    // A lone "-" and any word not starting with '-' are positional, and the first positional one
    // is the command.
    if (arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    std::optional<std::string> inlineValue;
    // Only long options accept an inline value: "--count=5" gives the name "--count" and the value
    // "5". "-r=1" is looked up whole and refused as unknown.
    if (arg.rfind("--", 0) == 0) {
      if (const auto equals = arg.find('='); equals != std::string::npos) {
        inlineValue = arg.substr(equals + 1);
        arg.resize(equals);
      }
    }
    // This also catches "--password=x", because the inline value was cut off above.
    if (arg == "--password" || arg == "-p")
      throw EUsageError(
          "passwords are never taken from the command line (the process list "
          "shows it); use --password-env VAR or --password-stdin");
    const auto spec = std::find_if(OptionSpecs().begin(), OptionSpecs().end(), [&](auto& s) {
      return arg == s.Long || (s.Short && arg == s.Short);
    });
    if (spec == OptionSpecs().end()) throw EUsageError("unknown option " + arg);
    const std::string name = spec->Long;
    std::string value;
    if (spec->TakesValue) {
      if (inlineValue) {
        value = *inlineValue;
      } else {
        if (i + 1 >= args.size()) throw EUsageError(name + " needs a value");
        // The next argument is taken as the value even when it starts with '-', so "--body -x"
        // gives the body "-x".
        value = args[++i];
      }
    } else if (inlineValue) {
      // Flag options refuse an inline value, so "--json=1" is an error.
      throw EUsageError(name + " takes no value");
    }
    seen.push_back(name);
    // A repeated option overwrites the earlier value, except --header and --property, which
    // append.
    if (name == "--config")
      options.ConfigFile = value;
    else if (name == "--json")
      options.Json = true;
    else if (name == "--help")
      options.Help = true;
    else if (name == "--registration")
      options.Registration = value;
    else if (name == "--type")
      options.Type = value;
    else if (name == "--url")
      options.Url = value;
    else if (name == "--user")
      options.User = value;
    else if (name == "--password-env")
      options.PasswordEnv = value;
    else if (name == "--password-stdin")
      options.PasswordStdin = true;
    else if (name == "--region")
      options.Region = value;
    else if (name == "--session-token-env")
      options.SessionTokenEnv = value;
    else if (name == "--mode")
      options.Mode = value;
    else if (name == "--max")
      options.Max = ParseCount(name, value, true);
    else if (name == "--count")
      options.Count = ParseCount(name, value, false);
    else if (name == "--connections")
      options.Connections = ParseCount(name, value, false);
    else if (name == "--body")
      options.Body = value;
    else if (name == "--file")
      options.File = value;
    else if (name == "--header")
      options.Headers.push_back(ParseNameValue(name, value));
    else if (name == "--property")
      options.Properties.push_back(ParseNameValue(name, value));
    else if (name == "--topic")
      options.Topic = true;
    else if (name == "--skip-bad")
      options.SkipBad = true;
    else if (name == "--timeout") {
      char* end = nullptr;
      errno = 0;
      const double seconds = std::strtod(value.c_str(), &end);
      // strtod takes fractions and exponents, so "1.5" and "2e3" pass. "5s" leaves *end at 's',
      // and "0", negatives and NaN fail the > 0 test. Anything above 1e7, infinity included, is
      // refused.
      if (value.empty() || *end != '\0' || errno == ERANGE || !(seconds > 0) || seconds > 1e7)
        throw EUsageError("--timeout needs a number of seconds above 0, not \"" + value + "\"");
      options.TimeoutSeconds = seconds;
    }
  }

  if (positional.empty()) {
    // --help with no command is the only valid call without a command, and the caller then shows
    // the tool help.
    if (options.Help) return options;
    throw EUsageError("no command given");
  }
  options.Command = positional.front();
  const TCliCommand* command = FindCommand(options.Command);
  if (!command) throw EUsageError("unknown command \"" + options.Command + "\"");
  // Help for a known command returns before the argument and option checks, so "send --help" needs
  // no destination and no broker.
  if (options.Help) return options;
  const std::size_t wanted = command->Argument ? 1 : 0;
  // positional holds at least the command here, so size() - 1 cannot wrap. Commands take zero or
  // one argument.
  if (positional.size() - 1 < wanted)
    throw EUsageError(options.Command + " needs " + command->Argument);
  // Names the first surplus word: "queues x" reports "x".
  if (positional.size() - 1 > wanted)
    throw EUsageError("unexpected argument \"" + positional[wanted + 1] + "\" for " +
                      options.Command);
  if (wanted) options.Argument = positional[1];

  for (const std::string& name : seen) {
    if (IsGlobal(name)) continue;
    const auto spec = std::find_if(OptionSpecs().begin(), OptionSpecs().end(),
                                   [&](auto& s) { return name == s.Long; });
    // `seen` holds long names only, so this lookup always finds its spec. A broker option goes
    // with any command that needs a broker, and any other option must be in the command's Options.
    const bool allowed = spec->Broker
                             ? command->NeedsBroker
                             : std::any_of(command->Options.begin(), command->Options.end(),
                                           [&](const char* o) { return name == o; });
    if (!allowed) throw EUsageError("option " + name + " does not go with " + options.Command);
  }
  // These combination checks come after the command checks, so an unknown command or option is
  // reported first.
  if (options.Body && options.File) throw EUsageError("give --body or --file, not both");
  if (options.PasswordEnv && options.PasswordStdin)
    throw EUsageError("give --password-env or --password-stdin, not both");
  // Exactly one way to choose the broker is allowed: a registration or an ad-hoc --type.
  if (command->NeedsBroker && options.Registration && options.Type)
    throw EUsageError("give -r or --type, not both");
  if (command->NeedsBroker && !options.Registration && !options.Type)
    throw EUsageError(options.Command + " needs a broker: -r NAME or --type TYPE --url URL");
  // --mode and --type are checked by value only. Whether they go with the command was settled
  // above.
  if (options.Mode && *options.Mode != "auto" && *options.Mode != "agent" &&
      *options.Mode != "stomp")
    throw EUsageError("--mode is auto, agent or stomp, not \"" + *options.Mode + "\"");
  if (options.Type && *options.Type != "activemq" && *options.Type != "xmlblaster" &&
      *options.Type != "sqs" && *options.Type != "sqs-soap")
    throw EUsageError("--type is activemq, xmlblaster, sqs or sqs-soap, not \"" + *options.Type +
                      "\"");
  return options;
}

}  // namespace velquon::cli
