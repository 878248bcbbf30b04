#include <iostream>

#include "host/commands.h"

namespace Vetra::Host {
namespace {

bool send(const PluginSession& plugin, const std::string& request) {
  bool ok = false;
  const std::string answer = plugin.request(request, ok);
  std::fwrite(answer.data(), 1, answer.size(), answerStream());
  std::fputc('\n', answerStream());
  std::fflush(answerStream());
  return ok;
}

}  // namespace

int runRequests(const PluginSession& plugin, const Args& args) {
  bool allOk = true;
  if (!args.empty()) {
    for (const std::string& request : args) allOk = send(plugin, request) && allOk;
  } else {
    std::string line;
    while (std::getline(std::cin, line)) allOk = send(plugin, line) && allOk;
  }
  return allOk ? 0 : 1;
}

}  // namespace Vetra::Host
