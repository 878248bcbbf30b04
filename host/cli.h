// The command line of vetra-host: the table of commands with their options,
// the parsing of a command's words, the messages and the exit statuses that
// every command shares. Single-threaded, like the whole tool.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

// The commands' messages count in words: counted().
#include "host/words.h"

namespace Vetra::Host {

// Exit statuses of the tool.
constexpr int kSuccess = 0;     // every request succeeded
constexpr int kFailure = 1;     // an error answer, or a command that failed
constexpr int kUsageError = 2;  // wrong use, or a plug-in that cannot be loaded

using Args = std::vector<std::string>;

struct OptionSpec {
  const char* name;   // "--filter"
  char shortName;     // 'o' for "-o", or 0
  const char* value;  // the value's name in the usage ("KIND"); nullptr for a flag
  const char* help;   // one line
  bool required = false;
};

class Invocation;

struct CommandSpec {
  const char* name;      // "list"
  const char* operands;  // "[DIR]" as the usage shows it; "" for none
  size_t minOperands;
  size_t maxOperands;
  std::vector<OptionSpec> options;
  const char* summary;  // one line, for the list of commands
  const char* details;  // printed after the options by "--help"; may be empty
  int (*run)(const Invocation& invocation);
};

// The words of one command, parsed against its CommandSpec.
class Invocation {
 public:
  Invocation(const CommandSpec& command, const Args& words);

  const CommandSpec& command() const { return *command_; }
  bool has(const char* option) const;
  // The last value given for `option`; empty when it was not given.
  std::string value(const char* option) const;
  const Args& operands() const { return operands_; }
  bool helpAsked() const { return help_; }
  bool verbose() const { return verbose_; }

 private:
  const CommandSpec* command_;
  std::vector<std::pair<std::string, std::string>> options_;
  Args operands_;
  bool help_ = false;
  bool verbose_ = false;
};

// A usage error: the message, without the tool's name. Thrown while the words
// are parsed, or by a command that finds its options wrong.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "usage: vetra-host list [DIR] [--create] ..."
std::string synopsis(const CommandSpec& command);
// The synopsis, the summary, one line per option and the details.
std::string commandHelp(const CommandSpec& command);

// Prints "vetra-host: COMMAND: MESSAGE" on standard error (without the
// command's part outside a command) and returns kFailure.
int fail(const std::string& message);
// The same line, as a note that does not change the exit status.
void warn(const std::string& message);
// The command whose name starts the messages of fail() and warn().
void setMessagePrefix(const std::string& command);

}  // namespace Vetra::Host
