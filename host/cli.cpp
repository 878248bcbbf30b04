/*
 * Turns the words of a command line into options and operands checked against a CommandSpec, and
 * builds the help text and error lines from the same tables. The Invocation constructor does the
 * whole parse and throws UsageError at the first word it cannot place; has() and value() later
 * just search the pairs it stored, under the long name even when the short one was typed. Messages
 * start with one shared prefix, so setMessagePrefix() has to run before any message that should
 * name its command.
 */
#include "host/cli.h"

#include <cstdio>

#include "host/printable.h"

namespace Vetra::Host {
namespace {

std::string gPrefix = "vetra-host: ";

const OptionSpec* findLong(const CommandSpec& command, const std::string& name) {
  for (const OptionSpec& option : command.options) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

const OptionSpec* findShort(const CommandSpec& command, char name) {
  for (const OptionSpec& option : command.options) {
    if (option.shortName != 0 && option.shortName == name) return &option;
  }
  return nullptr;
}

std::string quoted(const std::string& word) { return "'" + word + "'"; }

std::string needsValue(const OptionSpec& option) {
  return std::string(option.name) + " needs a value (" + option.value + ")";
}

}  // namespace

// Keeps a pointer to `command`, which must outlive this object; the words are copied.
Invocation::Invocation(const CommandSpec& command, const Args& words) : command_(&command) {
  bool optionsEnded = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (optionsEnded || word == "-" || word.empty() || word[0] != '-') {
      if (operands_.size() == command.maxOperands) {
        throw UsageError("unexpected argument " + quoted(word));
      }
      operands_.push_back(word);
      continue;
    }
    if (word == "--") {
      optionsEnded = true;
      continue;
    }
    // Does not end the parse: an unknown option after it still throws, and only the checks for
    // missing words are waived.
    if (word == "--help" || word == "-h") {
      help_ = true;
      continue;
    }
    if (word == "--verbose" || word == "-v") {
      verbose_ = true;
      continue;
    }
    const OptionSpec* option = nullptr;
    std::string value;
    bool valueAttached = false;
    if (word.compare(0, 2, "--") == 0) {
      // Splits at the first '=', so "--accept=a=b" gives the value "a=b". Without one, `equals` is
      // npos and substr() yields the whole word.
      const size_t equals = word.find('=');
      option = findLong(command, word.substr(0, equals));
      if (!option) throw UsageError("unknown option " + quoted(word.substr(0, equals)));
      if (equals != std::string::npos) {
        if (!option->value) throw UsageError(std::string(option->name) + " takes no value");
        value = word.substr(equals + 1);
        valueAttached = true;
      }
    } else {
      // Short options may come together ("-nq"), as getopt takes them: flags
      // one after another, and an option with a value last, the rest of the
      // word being its value ("-qj4", "-o-").
      size_t at = 1;
      for (;; ++at) {
        const char name = word[at];
        if (name == 'h' || name == 'v') {
          (name == 'h' ? help_ : verbose_) = true;
        } else {
          option = findShort(command, name);
          if (!option) throw UsageError("unknown option " + quoted(std::string("-") + name));
          if (option->value) break;
          options_.emplace_back(option->name, std::string());
        }
        // A flag is already stored, so forget it: after the loop a non-null `option` means one
        // that takes a value, and nothing is stored twice.
        option = nullptr;
        if (at + 1 == word.size()) break;
      }
      if (!option) continue;  // flags only
      if (at + 1 < word.size()) {
        value = word.substr(at + 1);
        valueAttached = true;
      }
    }
    // The test is on `valueAttached`, not on an empty value: "--accept=" means an empty value and
    // must not swallow the next word.
    if (option->value && !valueAttached) {
      // The next word is the value; one that is itself a long option is taken
      // as a forgotten value rather than as, say, a user named "--json".
      if (i + 1 == words.size() || words[i + 1].compare(0, 2, "--") == 0) {
        throw UsageError(needsValue(*option));
      }
      value = words[++i];
    }
    options_.emplace_back(option->name, value);
  }
  // Checked only after the last word, since "--help" may stand anywhere. A required option must
  // have a value name, as the message appends it.
  for (const OptionSpec& option : command.options) {
    if (!help_ && option.required && !has(option.name)) {
      throw UsageError(
          std::string(option.shortName ? std::string("-") + option.shortName : option.name) + " " +
          option.value + " is missing");
    }
  }
  if (!help_ && operands_.size() < command.minOperands) {
    std::string missing = command.operands;
    if (missing.empty()) missing = "an argument";
    throw UsageError(missing + " is missing");
  }
}

bool Invocation::has(const char* option) const {
  for (const auto& given : options_) {
    if (given.first == option) return true;
  }
  return false;
}

// A flag, an empty value and an absent option all give an empty text; has() tells them apart.
std::string Invocation::value(const char* option) const {
  std::string found;
  for (const auto& given : options_) {
    if (given.first == option) found = given.second;
  }
  return found;
}

std::string synopsis(const CommandSpec& command) {
  std::string text = std::string("usage: vetra-host ") + command.name;
  if (*command.operands) text += std::string(" ") + command.operands;
  for (const OptionSpec& option : command.options) {
    text += option.required ? " " : " [";
    text += option.shortName ? std::string("-") + option.shortName : option.name;
    if (option.value) text += std::string(" ") + option.value;
    if (!option.required) text += "]";
  }
  return text;
}

std::string commandHelp(const CommandSpec& command) {
  std::string text = synopsis(command) + "\n" + command.summary + "\n\n";
  const auto line = [&text](const OptionSpec& option) {
    std::string left = "  ";
    if (option.shortName) left += std::string("-") + option.shortName + ", ";
    left += option.name;
    if (option.value) left += std::string(" ") + option.value;
    // Pads to column 22: a left part of 21 characters gets one blank, while one of 22 or more gets
    // two.
    left.resize(left.size() < 22 ? 22 : left.size() + 2, ' ');
    text += left + option.help + "\n";
  };
  for (const OptionSpec& option : command.options) line(option);
  // The parser handles this option itself, so no command's table lists it.
  line({"--verbose", 'v', nullptr, "show the plug-in's log lines"});
  if (*command.details) text += std::string("\n") + command.details;
  return text;
}

int fail(const std::string& message) {
  // Messages name files and folders: their control characters are escaped.
  std::fprintf(stderr, "%s%s\n", gPrefix.c_str(), printable(message).c_str());
  return kFailure;
}

void warn(const std::string& message) { fail(message); }

// "list" gives "vetra-host: list: "; an empty name restores the plain prefix.
void setMessagePrefix(const std::string& command) {
  gPrefix = command.empty() ? "vetra-host: " : "vetra-host: " + command + ": ";
}

}  // namespace Vetra::Host
