/*
 * Runs one parsed velquon-cli command against a message broker and turns its outcome into an exit
 * status. RunCli parses the arguments, prints help, or hands the options to TRunner. TRunner::Run
 * does "list" straight from the registrations file; every other command first goes through
 * OpenBroker, which builds a connection from a stored registration or from --type and --url,
 * creates the adapter and logs in. It then dispatches to one command method. Output goes through
 * Write and Flush, which turn a closed standard output into EOutputClosed. Any other exception
 * reaches RunCli, where ExitCodeFor maps its type to the exit status.
 */
#include "cli/CliRunner.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include <nlohmann/json.hpp>

#include "adapters/AdapterSupport.h"
#include "adapters/AmqMessages.h"
#include "adapters/LumbraAMQAdapter.h"
#include "adapters/LumbraXBAdapter.h"
#include "adapters/MessageFile.h"
#include "adapters/ServerAddress.h"
#include "cli/CliArguments.h"
#include "config/ConfigUnit.h"
#include "log/QXLogFactory.h"
#include "messaging/qxLumbraExpressAdmin.h"
#include "platform/HttpsClient.h"
#include "sqs/QXSqsJsonClient.h"
#include "sqs/QueueService.h"

namespace velquon::cli {

namespace {

using TJson = nlohmann::ordered_json;
using adapters::TAdapterSupport;
using Clock = std::chrono::steady_clock;

// A registration, queue, topic or client that does not exist: exit 3.
class ENotFound : public platform::Exception {
 public:
  using Exception::Exception;
};

// Standard output was closed (a pipe's reader went away): end quietly.
class EOutputClosed : public std::exception {};

// A watch that did not see its --count messages within --timeout: exit 4.
class EWatchTimedOut : public platform::Exception {
 public:
  using Exception::Exception;
};

// Cap for "browse" when --max is not given; "export" has no cap by default (see Browse).
constexpr std::size_t kDefaultBrowseMax = 1000;

// Maps an internal connection-type code to the name --type accepts; "sqs" is the JSON client and
// "sqs-soap" the SOAP one. An unknown code is returned unchanged, so "list" still shows something
// for it.
std::string CliTypeName(const std::string& code) {
  if (code == adapters::kConnTypeAMQ) return "activemq";
  if (code == adapters::kConnTypeXB) return "xmlblaster";
  if (code == adapters::kConnTypeSQS) return "sqs-soap";
  if (code == adapters::kConnTypeSQSJSON) return "sqs";
  return code;
}

// Both SQS kinds name a queue by its URL.
bool IsSqs(const std::string& type) {
  return type == adapters::kConnTypeSQS || type == adapters::kConnTypeSQSJSON;
}

// The broker a command works on, with the adapter built for it.
struct TBroker {
  // Holds the internal code ("AMQ", "SQS", "XB" or "SQSJSON"), not the --type name; CliTypeName
  // converts between them.
  std::string Type;  // "AMQ", "SQS", "XB", "SQSJSON"
  std::string Mode;  // ActiveMQ management: auto, agent or stomp
  adapters::TAdapterServices Services;
  std::shared_ptr<TAdapterSupport> Adapter;
  // Set by OpenBroker only after the adapter was created and the login steps succeeded, so the
  // destructor does not log out of a broker it never reached.
  bool Connected = false;

  // Runs when Run returns or throws, because Run holds the broker in a unique_ptr. Exceptions are
  // swallowed so that a failed logout cannot replace the command's exit status or throw out of a
  // destructor.
  ~TBroker() {
    if (!Connected) return;
    try {
      Adapter->Disconnect();
    } catch (const std::exception&) {
      // Logging out is a courtesy; the command's outcome stands.
    }
  }
};

class TRunner {
 public:
  TRunner(TCliOptions options, TCliEnvironment& env) : m_options(std::move(options)), m_env(env) {}

  int Run();

 private:
  // ---- Output
  void Write(const std::string& text) {
    *m_env.Out << text;
    // A failed stream after writing means the reader of a pipe has gone; RunCli catches
    // EOutputClosed and returns kExitDone without an error message.
    if (!*m_env.Out) throw EOutputClosed();
  }
  void Flush() {
    m_env.Out->flush();
    if (!*m_env.Out) throw EOutputClosed();
  }
  // Diagnostics go to standard error and are flushed at once, so they stay apart from data piped
  // from standard output; failures here are not checked.
  void Note(const std::string& text) { *m_env.Err << text << "\n" << std::flush; }
  // Aligned columns with a header only for a person at a terminal; piped output gets tab-separated
  // rows without a header (see PrintTable).
  bool Table() const { return m_env.OutIsTerminal && !m_options.Json; }
  void PrintTable(const std::vector<std::string>& heads,
                  const std::vector<std::vector<std::string>>& rows);
  void PrintNames(const std::vector<std::string>& names);
  void PrintInfo(const std::string& info);
  void PrintMessages(const adapters::TBrokerMessageList& messages, std::size_t previewLength);
  bool Interrupted() const { return m_env.Interrupted && m_env.Interrupted->load(); }
  adapters::TMessageOperationProgress Progress(const char* verb, std::size_t total);

  // ---- Registrations and brokers
  std::string ConfigPath() const;
  std::shared_ptr<config::TConfig> LoadRegistrations();
  std::shared_ptr<adapters::IConnection> ChooseConnection();
  std::string ReadPassword();
  std::string ReadSessionToken();
  std::unique_ptr<TBroker> OpenBroker();
  void RefreshLists(TBroker& broker);
  std::string ResolveQueue(TBroker& broker, const std::string& name);
  std::shared_ptr<adapters::IQueue> FindQueue(TBroker& broker, const std::string& name);

  // ---- Commands
  int List();
  int Info(TBroker& broker);
  int Names(TBroker& broker);
  int ObjectInfo(TBroker& broker);
  int Browse(TBroker& broker, bool exportFile);
  int Send(TBroker& broker);
  int Exec(TBroker& broker);
  int Import(TBroker& broker);
  int Watch(TBroker& broker);
  int QueueAdmin(TBroker& broker);
  int ReportSent(std::size_t sent, std::size_t total, const std::string& destination);

  // Taken by value and moved in; the environment is only referenced, so the caller's streams and
  // interrupt flag must outlive the runner.
  TCliOptions m_options;
  TCliEnvironment& m_env;
  bool m_stdinUsed = false;
};

// ---------------------------------------------------------------- output

std::string Preview(const std::string& body, std::size_t length) {
  // Shortens a body to at most length characters for a table cell. Binary bodies are shown only by
  // their size.
  std::string text;
  if (!adapters::IsValidUtf8(body)) return "(" + std::to_string(body.size()) + " bytes, binary)";
  for (char c : body) {
    // The cut is checked before each character is added, so a body of exactly length characters
    // gets no "...". With length 3, "abc" stays "abc" and "abcd" becomes "abc...".
    if (text.size() >= length) {
      text += "...";
      break;
    }
    // Control characters and DEL become spaces so that line breaks or tabs in a body cannot break
    // the table layout; bytes of 0x80 and above are kept as they are.
    text += (static_cast<unsigned char>(c) < ' ' || c == 0x7F) ? ' ' : c;
  }
  return text;
}

// Formats milliseconds since the epoch as UTC ISO 8601 with milliseconds. Zero or negative means
// no timestamp and gives an empty cell. For example, 1500 gives seconds 1 and the suffix ".500Z".
std::string FormatTimestamp(std::int64_t ms) {
  if (ms <= 0) return {};
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(ms % 1000));
  return std::string(text) + millis;
}

void TRunner::PrintTable(const std::vector<std::string>& heads,
                         const std::vector<std::vector<std::string>>& rows) {
  // Each column is as wide as its widest cell, heading included. Cells beyond the number of
  // headings do not widen any column.
  std::vector<std::size_t> widths(heads.size());
  for (std::size_t c = 0; c < heads.size(); ++c) widths[c] = heads[c].size();
  for (const auto& row : rows)
    for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c)
      widths[c] = std::max(widths[c], row[c].size());
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (std::size_t c = 0; c < cells.size(); ++c) {
      text += cells[c];
      // Each column but the last is padded to its width plus two spaces. A column of width 3
      // holding "ID" gets 3 - 2 + 2 = 3 spaces; the last cell gets no trailing padding.
      if (c + 1 < cells.size()) text += std::string(widths[c] - cells[c].size() + 2, ' ');
    }
    Write(text + "\n");
  };
  if (Table()) line(heads);
  for (const auto& row : rows) {
    if (Table()) {
      line(row);
    } else {
      std::string text;
      for (std::size_t c = 0; c < row.size(); ++c) text += (c ? "\t" : "") + row[c];
      Write(text + "\n");
    }
  }
}

// In JSON mode, prints one array of {"name": ...} objects on a single line. Otherwise prints one
// bare name per line, for shell loops.
void TRunner::PrintNames(const std::vector<std::string>& names) {
  if (m_options.Json) {
    TJson array = TJson::array();
    for (const auto& name : names) array.push_back({{"name", name}});
    // The replace error handler turns invalid UTF-8 in broker data into replacement characters
    // rather than throwing from dump.
    Write(array.dump(-1, ' ', false, TJson::error_handler_t::replace) + "\n");
    return;
  }
  for (const auto& name : names) Write(name + "\n");
}

// Parses the adapter's "name = value" info text into pairs, trimming spaces around both parts. A
// line without '=' becomes a name with an empty value, and blank lines are dropped.
void TRunner::PrintInfo(const std::string& info) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::istringstream lines(info);
  std::string line;
  while (std::getline(lines, line)) {
    // Strips the CR of CRLF line ends so that it does not end up in the value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    const auto equals = line.find('=');
    auto trim = [](std::string text) {
      const auto first = text.find_first_not_of(' ');
      const auto last = text.find_last_not_of(' ');
      return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    };
    if (equals == std::string::npos) {
      pairs.emplace_back(trim(line), "");
    } else {
      pairs.emplace_back(trim(line.substr(0, equals)), trim(line.substr(equals + 1)));
    }
  }
  if (m_options.Json) {
    TJson object = TJson::object();
    // In JSON a repeated name keeps its first position and its last value; the text output prints
    // every line.
    for (const auto& [name, value] : pairs) object[name] = value;
    Write(object.dump(-1, ' ', false, TJson::error_handler_t::replace) + "\n");
    return;
  }
  for (const auto& [name, value] : pairs) Write(name + "=" + value + "\n");
}

// JSON mode prints one FormatMessageLine per message, the same line format that "export" writes.
// Otherwise it prints a table whose BODY column is cut to previewLength.
void TRunner::PrintMessages(const adapters::TBrokerMessageList& messages,
                            std::size_t previewLength) {
  if (m_options.Json) {
    for (const auto& message : messages) Write(adapters::FormatMessageLine(message) + "\n");
    return;
  }
  std::vector<std::vector<std::string>> rows;
  for (const auto& message : messages)
    rows.push_back({message.Id, FormatTimestamp(message.Timestamp),
                    std::to_string(message.Body.size()), Preview(message.Body, previewLength)});
  PrintTable({"ID", "TIMESTAMP", "SIZE", "BODY"}, rows);
}

// Builds the callback that long operations call with the count done so far. It returns false once
// the interrupt flag is set and true otherwise.
adapters::TMessageOperationProgress TRunner::Progress(const char* verb, std::size_t total) {
  // The last-shown time lives in a shared_ptr because the returned lambda may be copied and every
  // copy must share one throttle.
  auto last = std::make_shared<Clock::time_point>(Clock::now());
  // Progress is drawn only when standard error is a terminal, so redirected logs do not collect
  // carriage-return lines.
  const bool show = m_env.ErrIsTerminal;
  return [this, verb, total, last, show](std::size_t done) {
    if (Interrupted()) return false;
    // Redraws at most every 200 ms, plus once when done reaches total. A total of 0 means unknown,
    // and then the " of N" part is left out.
    if (show && (Clock::now() - *last > std::chrono::milliseconds(200) || done == total)) {
      *last = Clock::now();
      *m_env.Err << "\r" << verb << " " << done;
      if (total) *m_env.Err << " of " << total;
      *m_env.Err << (done == total ? "\n" : "") << std::flush;
    }
    return true;
  };
}

// ---------------------------------------------------------------- registrations, brokers

std::string TRunner::ConfigPath() const {
  // --config wins; otherwise the file that config::ConfigFileName names.
  return m_options.ConfigFile ? *m_options.ConfigFile : config::ConfigFileName();
}

std::shared_ptr<config::TConfig> TRunner::LoadRegistrations() {
  const std::string path = ConfigPath();
  struct stat info {};
  // The window creates the default file on its first start; before that there is nothing to
  // list. A file named by --config must exist.
  if (!m_options.ConfigFile && ::stat(path.c_str(), &info) != 0)
    return std::make_shared<config::TConfig>();
  // The file must be readable XML; errors from ReadConfigFile or LoadConfig propagate and end the
  // command with their exit status.
  pugi::xml_document doc;
  config::ReadConfigFile(path, doc);
  return config::LoadConfig(doc);
}

// Builds the connection settings from either --registration or --type/--url, then applies the
// overriding flags. The checks after the branch apply to both sources, so --region on a stored
// ActiveMQ registration is still a usage error.
std::shared_ptr<adapters::IConnection> TRunner::ChooseConnection() {
  auto connection = adapters::NewConnection();
  if (m_options.Registration) {
    const auto registrations = LoadRegistrations();
    const auto& list = registrations->GetConnections();
    const std::string& name = *m_options.Registration;
    std::shared_ptr<adapters::IConnection> found;
    // A registration is first taken as a 1-based index, as "list" numbers them. Fewer than 9
    // digits keeps stoul within range. "0" or an index past the end falls through to matching the
    // URL, so "2" picks the second entry only if at least two exist.
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos &&
        name.size() < 9) {
      const std::size_t index = std::stoul(name);
      if (index >= 1 && index <= list.size()) found = list[index - 1];
    }
    if (!found) {
      for (const auto& candidate : list) {
        if (candidate->GetUrl() == name) {
          found = candidate;
          break;
        }
      }
    }
    if (!found)
      throw ENotFound("No registration \"" + name + "\" in " + ConfigPath() +
                      " (velquon-cli list shows them).");
    // Copies the stored fields into a new connection rather than using the stored one, so the
    // flags below change only this run's settings.
    connection->SetConnectionType(found->GetConnectionType());
    connection->SetUrl(found->GetUrl());
    connection->SetUsername(found->GetUsername());
    connection->SetPassword(found->GetPassword());
    connection->SetRegion(found->GetRegion());
    connection->SetSessionToken(found->GetSessionToken());
    connection->SetManagementMode(found->GetManagementMode());
    if (m_options.Url) connection->SetUrl(*m_options.Url);
    // Say which secret is missing rather than let the broker refuse an empty one unexplained.
    const std::string lost = " of registration " + name +
                             " cannot be read (the key file is missing or belongs to another "
                             "account); ";
    if (registrations->PasswordUnreadable(*found) && !m_options.PasswordEnv &&
        !m_options.PasswordStdin)
      Note("velquon-cli: the stored password" + lost + "give it with --password-env VAR.");
    if (registrations->SessionTokenUnreadable(*found) && !m_options.SessionTokenEnv)
      Note("velquon-cli: the stored session token" + lost +
           "give it with --session-token-env VAR.");
  } else {
    // Reached only with --type set. Any value other than activemq, xmlblaster or sqs selects the
    // SOAP SQS client.
    const std::string& type = *m_options.Type;
    connection->SetConnectionType(type == "activemq"     ? std::string(adapters::kConnTypeAMQ)
                                  : type == "xmlblaster" ? std::string(adapters::kConnTypeXB)
                                  : type == "sqs"        ? std::string(adapters::kConnTypeSQSJSON)
                                                         : std::string(adapters::kConnTypeSQS));
    // SQS has a public endpoint per region; the other kinds need an address.
    if (!m_options.Url && type != "sqs-soap" && type != "sqs")
      throw EUsageError("--type " + type + " needs --url");
    if (type == "sqs" && !m_options.Region) throw EUsageError("--type sqs needs --region");
    // SQS without --url gets an empty URL; the regional endpoint then comes from the region for
    // the JSON client.
    connection->SetUrl(m_options.Url.value_or(""));
  }
  const std::string& type = connection->GetConnectionType();
  if (m_options.Region) {
    if (type != adapters::kConnTypeSQSJSON)
      throw EUsageError("--region goes with Amazon SQS (--type sqs) only");
    connection->SetRegion(*m_options.Region);
  }
  if (m_options.SessionTokenEnv) {
    if (type != adapters::kConnTypeSQSJSON)
      throw EUsageError("--session-token-env goes with Amazon SQS (--type sqs) only");
    connection->SetSessionToken(ReadSessionToken());
  }
  if (m_options.Mode) {
    if (type != adapters::kConnTypeAMQ) throw EUsageError("--mode goes with ActiveMQ only");
    // The registration stores "" for auto.
    connection->SetManagementMode(*m_options.Mode == "auto" ? std::string() : *m_options.Mode);
  }
  if (m_options.User) connection->SetUsername(*m_options.User);
  // An explicit password source replaces the stored password; without one the stored password is
  // used as is.
  if (m_options.PasswordEnv || m_options.PasswordStdin) connection->SetPassword(ReadPassword());
  return connection;
}

std::string TRunner::ReadSessionToken() {
  // A missing GetEnv hook is treated like an unset variable, so the run fails as a usage error
  // rather than sending an empty token.
  const auto value = m_env.GetEnv ? m_env.GetEnv(*m_options.SessionTokenEnv) : std::nullopt;
  if (!value)
    throw EUsageError("the environment variable " + *m_options.SessionTokenEnv + " is not set");
  return *value;
}

std::string TRunner::ReadPassword() {
  // --password-env takes precedence; standard input is read only when no variable is named.
  if (m_options.PasswordEnv) {
    const auto value = m_env.GetEnv ? m_env.GetEnv(*m_options.PasswordEnv) : std::nullopt;
    if (!value)
      throw EUsageError("the environment variable " + *m_options.PasswordEnv + " is not set");
    return *value;
  }
  m_stdinUsed = true;
  std::string line;
  // Only the first line of standard input is the password, with a CRLF ending's CR removed. Run
  // rejects --password-stdin for commands that read their data from standard input.
  if (!std::getline(*m_env.In, line)) throw EUsageError("no password on standard input");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Creates the adapter and logs in. Any failure other than EBrokerConnectError is rethrown as one,
// so ExitCodeFor reports it as a connection failure (exit 2).
std::unique_ptr<TBroker> TRunner::OpenBroker() {
  auto connection = ChooseConnection();
  auto broker = std::make_unique<TBroker>();
  broker->Type = connection->GetConnectionType();
  broker->Mode = connection->GetManagementMode().empty() ? "auto" : connection->GetManagementMode();
  broker->Services = adapters::MakeAdapterServices();
  // Only the SOAP SQS client with a --url given directly gets an explicit endpoint; a
  // registration's URL is not applied here.
  if (broker->Type == adapters::kConnTypeSQS && m_options.Url && !m_options.Registration)
    broker->Services.QueueService->SetEndpoint(*m_options.Url);

  // The registration's URL may name a port; the adapters get host and port apart.
  adapters::TServerAddress address{connection->GetUrl(), 0};
  // ActiveMQ and xmlBlaster URLs may carry ":port". The other kinds keep the whole URL as the
  // host, with port 0 meaning none given.
  if (broker->Type == adapters::kConnTypeAMQ)
    address = adapters::ParseServerAddress(connection->GetUrl(),
                                           adapters::TLumbraAMQAdapter::kDefaultPort);
  if (broker->Type == adapters::kConnTypeXB)
    address = adapters::ParseServerAddress(connection->GetUrl(), 7607);  // xmlBlaster's port
  // The adapter receives a copy of the connection whose URL is only the host; the port reaches it
  // through the factory below.
  auto hostOnly = adapters::NewConnection();
  hostOnly->SetConnectionType(connection->GetConnectionType());
  hostOnly->SetUrl(address.Host);
  hostOnly->SetUsername(connection->GetUsername());
  hostOnly->SetPassword(connection->GetPassword());
  hostOnly->SetRegion(connection->GetRegion());
  hostOnly->SetSessionToken(connection->GetSessionToken());
  hostOnly->SetManagementMode(connection->GetManagementMode());
  adapters::CreateAdapter(
      *hostOnly, broker->Services,
      [&](const std::string& type,
          const adapters::TAdapterServices& services) -> std::shared_ptr<TAdapterSupport> {
        // An ActiveMQ port given in the URL is passed to the constructor. Without one, the default
        // factory builds the adapter.
        if (type == adapters::kConnTypeAMQ && address.Port)
          return std::make_shared<adapters::TLumbraAMQAdapter>(address.Port);
        auto adapter = adapters::MakeAdapter(type, services);
        if (auto xb = std::dynamic_pointer_cast<adapters::TLumbraXBAdapter>(adapter);
            xb && address.Port)
          xb->SetPort(address.Port);
        return adapter;
      });
  // The adapter is taken from the host-only connection that CreateAdapter filled in.
  broker->Adapter = std::dynamic_pointer_cast<TAdapterSupport>(hostOnly->GetAdapter());
  try {
    // ActiveMQ's adapter connects per request; a refused login should read as one (exit 2)
    // rather than as a failed command. Message operations log in themselves.
    const std::string& command = m_options.Command;
    if (broker->Type == adapters::kConnTypeAMQ && command != "send" && command != "watch" &&
        command != "import") {
      // A short-lived message client opened only to check the credentials, on the parsed port or
      // ActiveMQ's default; it is not kept.
      adapters::TAmqMessageClient probe(
          {address.Host, address.Port ? address.Port : adapters::TLumbraAMQAdapter::kDefaultPort,
           connection->GetUsername(), connection->GetPassword()});
      probe.Open();
    }
    // Message operations open their own STOMP connection; managing the broker (an agent
    // probe, advisories) would only add traffic the user did not ask for.
    const bool messagesOnly = broker->Type == adapters::kConnTypeAMQ &&
                              (command == "send" || command == "watch" || command == "import" ||
                               command == "browse" || command == "export");
    // Commands that only move messages skip Connect, yet Connected is still set below, so the
    // destructor calls Disconnect for them too.
    if (!messagesOnly) broker->Adapter->Connect();
  } catch (const adapters::EBrokerConnectError&) {
    throw;
  } catch (const std::exception& e) {
    throw adapters::EBrokerConnectError(e.what());
  }
  broker->Connected = true;
  return broker;
}

// Reloads the adapter's queue, topic and client lists; every lookup by name calls this first so it
// sees the broker's current state.
void TRunner::RefreshLists(TBroker& broker) {
  broker.Adapter->Refresh();
}

// Throws ENotFound (exit 3) when no queue matches. For SQS, "a/b/orders" matches the name
// "orders", and the returned queue carries the full URL.
std::shared_ptr<adapters::IQueue> TRunner::FindQueue(TBroker& broker, const std::string& name) {
  RefreshLists(broker);
  for (const auto& queue : broker.Adapter->GetQueues()) {
    const std::string& queueName = queue->GetName();
    if (queueName == name) return queue;
    // An SQS queue is named by its URL; its last path segment is the name the user gave.
    if (IsSqs(broker.Type)) {
      const auto slash = queueName.find_last_of('/');
      if (slash != std::string::npos && queueName.substr(slash + 1) == name) return queue;
    }
  }
  throw ENotFound("No queue \"" + name + "\".");
}

// Returns the name the adapter's browse takes: the topic name for xmlBlaster, otherwise the name
// of a queue found on the broker.
std::string TRunner::ResolveQueue(TBroker& broker, const std::string& name) {
  if (broker.Type == adapters::kConnTypeXB) {
    // xmlBlaster has topics only: a browsed "queue" is a topic.
    RefreshLists(broker);
    for (const auto& topic : broker.Adapter->GetTopics())
      if (topic->GetName() == name) return name;
    throw ENotFound("No topic \"" + name + "\".");
  }
  // A browse of an ActiveMQ queue that does not exist would create it: only known queues.
  return FindQueue(broker, name)->GetName();
}

// ---------------------------------------------------------------- commands

int TRunner::List() {
  // Needs no broker: it reads the registrations file only. A missing default file lists nothing.
  const auto registrations = LoadRegistrations();
  const auto& list = registrations->GetConnections();
  if (m_options.Json) {
    TJson array = TJson::array();
    // Indexes are 1-based so that they can be passed back as --registration.
    for (std::size_t i = 0; i < list.size(); ++i)
      array.push_back({{"index", i + 1},
                       {"type", CliTypeName(list[i]->GetConnectionType())},
                       {"url", list[i]->GetUrl()},
                       {"user", list[i]->GetUsername()}});
    Write(array.dump(-1, ' ', false, TJson::error_handler_t::replace) + "\n");
    return kExitDone;
  }
  std::vector<std::vector<std::string>> rows;
  for (std::size_t i = 0; i < list.size(); ++i)
    rows.push_back({std::to_string(i + 1), CliTypeName(list[i]->GetConnectionType()),
                    list[i]->GetUrl(), list[i]->GetUsername()});
  PrintTable({"INDEX", "TYPE", "URL", "USER"}, rows);
  return kExitDone;
}

int TRunner::Info(TBroker& broker) {
  // The version is fetched before Refresh, and the server info lines are read after it.
  const std::string version = broker.Adapter->GetVersion();
  broker.Adapter->Refresh();
  const auto& lines = broker.Adapter->GetServerInfo();
  if (m_options.Json) {
    TJson object = {{"broker", broker.Adapter->GetDisplayName()}, {"version", version}};
    object["server"] = lines;
    Write(object.dump(-1, ' ', false, TJson::error_handler_t::replace) + "\n");
    return kExitDone;
  }
  Write("Broker: " + broker.Adapter->GetDisplayName() + "\n");
  // Trailing line breaks are trimmed for the text output only; the JSON "version" keeps the
  // adapter's string unchanged.
  std::string versionLine = version;
  while (!versionLine.empty() && (versionLine.back() == '\n' || versionLine.back() == '\r'))
    versionLine.pop_back();
  if (!versionLine.empty()) Write("Version: " + versionLine + "\n");
  for (const auto& line : lines)
    if (!line.empty()) Write(line + "\n");
  return kExitDone;
}

int TRunner::Names(TBroker& broker) {
  RefreshLists(broker);
  std::vector<std::string> names;
  const std::string& command = m_options.Command;
  // Only queues, topics and clients reach this method from Run; the command name picks which list
  // is printed.
  if (command == "queues")
    for (const auto& q : broker.Adapter->GetQueues()) names.push_back(q->GetName());
  if (command == "topics")
    for (const auto& t : broker.Adapter->GetTopics()) names.push_back(t->GetName());
  if (command == "clients")
    for (const auto& c : broker.Adapter->GetClients()) names.push_back(c->GetName());
  PrintNames(names);
  return kExitDone;
}

int TRunner::ObjectInfo(TBroker& broker) {
  const std::string& name = m_options.Argument;
  const std::string& command = m_options.Command;
  // Queues are looked up through FindQueue, so an SQS queue may be named by its last path segment.
  // Topics and clients need the exact name.
  if (command == "queue-info") {
    const auto queue = FindQueue(broker, name);
    broker.Adapter->ReadQueueInfo(queue);
    PrintInfo(queue->GetInfo());
  } else if (command == "topic-info") {
    RefreshLists(broker);
    for (const auto& topic : broker.Adapter->GetTopics()) {
      if (topic->GetName() != name) continue;
      broker.Adapter->ReadTopicInfo(topic);
      PrintInfo(topic->GetInfo());
      return kExitDone;
    }
    throw ENotFound("No topic \"" + name + "\".");
  } else {
    RefreshLists(broker);
    for (const auto& client : broker.Adapter->GetClients()) {
      if (client->GetName() != name) continue;
      broker.Adapter->ReadClientInfo(client);
      PrintInfo(client->GetInfo());
      return kExitDone;
    }
    throw ENotFound("No client \"" + name + "\".");
  }
  return kExitDone;
}

int TRunner::Browse(TBroker& broker, bool exportFile) {
  const std::string queue = ResolveQueue(broker, m_options.Argument);
  // An explicit --max applies to both commands. Otherwise "browse" stops at kDefaultBrowseMax and
  // "export" takes everything.
  const std::size_t max = m_options.Max.value_or(exportFile ? SIZE_MAX : kDefaultBrowseMax);
  const adapters::TBrowseResult result =
      broker.Adapter->BrowseMessages(queue, max, Progress("browsed", 0));
  if (exportFile) {
    // Export writes raw message lines regardless of --json and terminal; the data must not be
    // reformatted.
    for (const auto& message : result.Messages) Write(adapters::FormatMessageLine(message) + "\n");
  } else {
    PrintMessages(result.Messages, 60);
  }
  // Flushes what was read before the notes, so even an interrupted browse delivers its messages
  // and then exits 1.
  Flush();
  if (result.MoreRemain)
    Note(std::to_string(result.Messages.size()) + " shown, more remain (--max raises the cap)");
  if (result.Cancelled) {
    Note("interrupted after " + std::to_string(result.Messages.size()) + " messages");
    return kExitFailed;
  }
  return kExitDone;
}

// Reports the destination as the user named it, not the SQS URL it resolved to. Fewer messages
// sent than asked for (an interrupt) gives exit 1 after the report.
int TRunner::ReportSent(std::size_t sent, std::size_t total, const std::string& destination) {
  if (m_options.Json) {
    Write(TJson{{"sent", sent}, {"destination", destination}}.dump(
              -1, ' ', false, TJson::error_handler_t::replace) +
          "\n");
  } else {
    Write(std::to_string(sent) + (sent == 1 ? " message" : " messages") + " sent to " +
          destination + "\n");
  }
  Flush();
  if (sent < total) {
    Note("interrupted: " + std::to_string(sent) + " of " + std::to_string(total) +
         " messages sent");
    return kExitFailed;
  }
  return kExitDone;
}

int TRunner::Send(TBroker& broker) {
  adapters::TBrokerMessage message;
  // The body comes from --body first, then --file, and else all of standard input, read as bytes.
  if (m_options.Body) {
    message.Body = *m_options.Body;
  } else if (m_options.File) {
    std::ifstream file(*m_options.File, std::ios::binary);
    if (!file) throw platform::Exception("Cannot read the file \"" + *m_options.File + "\".");
    message.Body.assign(std::istreambuf_iterator<char>(file), {});
    // The stream is opened in binary mode so bytes are not altered. The stream is checked twice:
    // once after opening for a missing or unreadable file, and again after reading for an error in
    // the middle of the read.
    if (file.bad()) throw platform::Exception("Cannot read the file \"" + *m_options.File + "\".");
  } else {
    message.Body.assign(std::istreambuf_iterator<char>(*m_env.In), {});
  }
  message.Headers = m_options.Headers;
  message.Properties = m_options.Properties;
  std::string destination = m_options.Argument;
  // For SQS the send goes to the queue URL; other brokers take the name as typed, and an ActiveMQ
  // queue is not checked for existence here.
  if (IsSqs(broker.Type)) destination = FindQueue(broker, destination)->GetName();
  adapters::TSendOptions send;
  send.Topic = m_options.Topic;
  // The same message is sent Count times, spread over Connections connections; both default to 1.
  send.Count = m_options.Count.value_or(1);
  send.Connections = m_options.Connections.value_or(1);
  const std::size_t sent =
      broker.Adapter->SendMessages(destination, {message}, send, Progress("sent", send.Count));
  return ReportSent(sent, send.Count, m_options.Argument);
}

int TRunner::Import(TBroker& broker) {
  // Standard input is a message file. Each broken line is reported with its line number before
  // deciding whether to go on.
  const adapters::TMessageFileContent content = adapters::ReadMessageFile(*m_env.In);
  for (const auto& error : content.Errors)
    Note("line " + std::to_string(error.Line) + ": " + error.Message);
  // Without --skip-bad, a single broken line stops the import before anything is sent.
  if (!content.Errors.empty() && !m_options.SkipBad)
    throw platform::Exception(std::to_string(content.Errors.size()) +
                              " broken line(s) in the message file; nothing sent "
                              "(--skip-bad sends the good ones).");
  std::string destination = m_options.Argument;
  if (IsSqs(broker.Type)) destination = FindQueue(broker, destination)->GetName();
  adapters::TSendOptions send;
  send.Topic = m_options.Topic;
  const std::size_t total = content.Messages.size();
  // An empty file sends nothing; since 0 of 0 is complete, it reports 0 sent and exits 0.
  const std::size_t sent = total ? broker.Adapter->SendMessages(destination, content.Messages, send,
                                                                Progress("sent", total))
                                 : 0;
  return ReportSent(sent, total, m_options.Argument);
}

int TRunner::Watch(TBroker& broker) {
  std::size_t received = 0;
  // A count of 0 means watch until interrupted or timed out.
  const std::size_t wanted = m_options.Count.value_or(0);
  adapters::TWatchOptions watch;
  watch.Stop = m_env.Interrupted;
  if (m_options.TimeoutSeconds)
    watch.Timeout =
        std::chrono::milliseconds(static_cast<std::int64_t>(*m_options.TimeoutSeconds * 1000));
  const adapters::TWatchEnd end = broker.Adapter->WatchTopic(
      m_options.Argument,
      [&](const adapters::TBrokerMessage& message) {
        PrintMessages({message}, 200);
        Flush();
        ++received;
        // Returning false asks WatchTopic to stop; after wanted messages, for example the third of
        // --count 3, it returns false.
        return wanted == 0 || received < wanted;
      },
      watch);
  // A timeout is an error only when a count was asked for; an open-ended watch that times out ends
  // with exit 0.
  if (end == adapters::TWatchEnd::TimedOut && wanted > 0)
    throw EWatchTimedOut("Timed out: " + std::to_string(received) + " of " +
                         std::to_string(wanted) + " messages arrived.");
  return kExitDone;
}

int TRunner::Exec(TBroker& broker) {
  // SQS has no console, so exec is refused with EOperationNotOffered before the adapter is asked.
  if (IsSqs(broker.Type))
    throw adapters::EOperationNotOffered(broker.Adapter->GetDisplayName(), "console commands");
  std::string result = broker.Adapter->ExecuteCommand(m_options.Argument);
  if (m_options.Json) {
    Write(TJson{{"result", result}}.dump(-1, ' ', false, TJson::error_handler_t::replace) + "\n");
    return kExitDone;
  }
  // Text output gets a final newline if the broker's answer lacks one, so the shell prompt starts
  // on its own line.
  if (!result.empty() && result.back() != '\n') result += "\n";
  Write(result);
  return kExitDone;
}

// Handles purge, create-queue and delete-queue, the commands Run does not name. In JSON mode
// success prints nothing.
int TRunner::QueueAdmin(TBroker& broker) {
  const std::string& command = m_options.Command;
  const std::string kind =
      broker.Type == adapters::kConnTypeXB ? "xmlBlaster" : broker.Adapter->GetDisplayName();
  if (command == "purge") {
    if (broker.Type == adapters::kConnTypeXB)
      throw adapters::EOperationNotOffered(kind, "purging a queue");
    // Purge and delete need an existing queue (ENotFound otherwise), while create-queue passes the
    // name unchecked.
    broker.Adapter->PurgeQueue(FindQueue(broker, m_options.Argument)->GetName());
    if (!m_options.Json) Write("Purged " + m_options.Argument + "\n");
    return kExitDone;
  }
  // xmlBlaster's adapter takes these without doing anything; say so.
  if (broker.Type == adapters::kConnTypeXB)
    throw adapters::EOperationNotOffered(
        kind, command == "create-queue" ? "creating a queue" : "deleting a queue");
  if (command == "create-queue") {
    broker.Adapter->CreateQueue(m_options.Argument);
    if (!m_options.Json) Write("Created " + m_options.Argument + "\n");
  } else {
    broker.Adapter->DeleteQueue(FindQueue(broker, m_options.Argument));
    if (!m_options.Json) Write("Deleted " + m_options.Argument + "\n");
  }
  return kExitDone;
}

int TRunner::Run() {
  const std::string& command = m_options.Command;
  if (command == "list") return List();
  // Import always reads its messages from standard input, and send reads its body from it when
  // neither --body nor --file is given.
  const bool readsStdin =
      command == "import" || (command == "send" && !m_options.Body && !m_options.File);
  // Checked before OpenBroker, so the conflict is reported without contacting the broker.
  if (readsStdin && m_options.PasswordStdin)
    throw EUsageError("standard input cannot carry both the password and the " +
                      std::string(command == "import" ? "messages" : "body") +
                      "; use --password-env");
  auto broker = OpenBroker();
  if (command == "info") return Info(*broker);
  if (command == "queues" || command == "topics" || command == "clients") return Names(*broker);
  if (command == "queue-info" || command == "topic-info" || command == "client-info")
    return ObjectInfo(*broker);
  if (command == "browse") return Browse(*broker, false);
  if (command == "export") return Browse(*broker, true);
  if (command == "send") return Send(*broker);
  if (command == "import") return Import(*broker);
  if (command == "watch") return Watch(*broker);
  if (command == "exec") return Exec(*broker);
  // Any command not matched above ends here.
  return QueueAdmin(*broker);
}

}  // namespace

// The order of checks sets precedence. Usage errors come first, then SQS service errors classified
// by their error code, then not-found, connection and timeout types; anything else is kExitFailed
// (1).
int ExitCodeFor(const std::exception& error) {
  if (dynamic_cast<const EUsageError*>(&error)) return kExitUsage;
  if (const auto* sqs = dynamic_cast<const sqs::ESqsJsonError*>(&error)) {
    // The service's refusals of the credentials are failed logins; an unknown queue is not found.
    static constexpr std::string_view kLoginRefused[] = {
        "InvalidClientTokenId", "SignatureDoesNotMatch",      "UnrecognizedClientException",
        "IncompleteSignature",  "MissingAuthenticationToken", "ExpiredToken",
        "RequestExpired"};
    // Each of these codes is the service refusing the credentials or the signature, so they count
    // as a failed login (exit 2) like a refused ActiveMQ login.
    for (std::string_view type : kLoginRefused)
      if (sqs->Type() == type) return kExitConnect;
    // An unknown queue may be reported either by the JSON error type or by the older query-style
    // error code; both map to exit 3.
    if (sqs->Type() == "QueueDoesNotExist" ||
        sqs->QueryError() == "AWS.SimpleQueueService.NonExistentQueue")
      return kExitNotFound;
    return kExitFailed;
  }
  if (dynamic_cast<const ENotFound*>(&error)) return kExitNotFound;
  if (dynamic_cast<const adapters::EBrokerConnectError*>(&error) ||
      dynamic_cast<const platform::ESocketError*>(&error) ||
      dynamic_cast<const platform::EHttpError*>(&error))
    return kExitConnect;
  if (dynamic_cast<const adapters::EBrokerTimedOut*>(&error) ||
      dynamic_cast<const EWatchTimedOut*>(&error) ||
      dynamic_cast<const messaging::EAdminCmdTimedOutException*>(&error) ||
      dynamic_cast<const platform::EReadTimeout*>(&error))
    return kExitTimedOut;
  return kExitFailed;
}

// Runs the tool for argv[1..] and returns the process exit status. Every error is reported on
// standard error and none escapes as an exception.
int RunCli(const std::vector<std::string>& args, TCliEnvironment& env) {
  // The libraries' log lines would mix into the output.
  log::TLogFactory::GetLogger("velquon-cli")->SetConsoleOutput(false);
  TCliOptions options;
  try {
    // A parse error prints the message and the usage line and exits with kExitUsage; no broker is
    // touched.
    options = ParseArguments(args);
  } catch (const EUsageError& e) {
    *env.Err << "velquon-cli: " << e.Message() << "\n" << UsageLine() << "\n" << std::flush;
    return kExitUsage;
  }
  if (options.Help) {
    // "--help COMMAND" shows that command's help; --help alone, or with an unknown command, shows
    // the tool's help.
    const TCliCommand* command = FindCommand(options.Command);
    *env.Out << (command ? CommandHelp(*command) : ToolHelp()) << std::flush;
    return kExitDone;
  }
  try {
    return TRunner(options, env).Run();
  } catch (const EOutputClosed&) {
    // A closed output pipe, as in "velquon-cli browse Q | head", ends quietly with exit 0.
    return kExitDone;
  } catch (const std::exception& e) {
    const int code = ExitCodeFor(e);
    std::string text = e.what();
    // Broker messages may span lines; flattening them keeps each error to one "velquon-cli: ..."
    // line.
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    *env.Err << "velquon-cli: " << text << "\n";
    // Usage errors found after parsing, such as --region with ActiveMQ, also get the usage line.
    if (code == kExitUsage) *env.Err << UsageLine() << "\n";
    env.Err->flush();
    return code;
  }
}

}  // namespace velquon::cli
