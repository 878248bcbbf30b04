// Raw requests: each argument, or each line of standard input, sent as it
// is, with one answer printed per line.
#include <iostream>

#include "host/commands.h"
#include "host/console.h"
#include "host/requests.h"

namespace Vetra::Host {
namespace {

bool send(const std::string& request) {
  const Answer answer = ask(request);
  std::fwrite(answer.text.data(), 1, answer.text.size(), answerStream());
  std::fputc('\n', answerStream());
  std::fflush(answerStream());
  return answer.succeeded;
}

}  // namespace

int runRequests(const Args& requests) {
  bool allSucceeded = true;
  if (!requests.empty()) {
    for (const std::string& request : requests) allSucceeded = send(request) && allSucceeded;
  } else {
    std::string line;
    while (std::getline(std::cin, line)) allSucceeded = send(line) && allSucceeded;
  }
  return allSucceeded ? kSuccess : kFailure;
}

}  // namespace Vetra::Host
