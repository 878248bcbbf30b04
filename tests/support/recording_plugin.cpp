// A stand-in plug-in for tests of vetra-host: it appends every request it
// gets, one a line, to the file named by VETRA_RECORDING_PLUGIN_LOG and
// answers as the plug-in does when a request writes no answer of its own;
// "get_password_storage" is answered as when a credential store took the
// password.
#include <boost/dll/alias.hpp>
#include <boost/make_shared.hpp>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "vetra/plugin_api.h"

namespace Vetra::Test {
namespace {

constexpr char kNothingForDo[] = R"({"data":null,"error":["Nothing for do."]})";
constexpr char kInCredentialStore[] = R"({"data":"credential store","error":null})";

bool record(const std::string& request, std::string& answer) {
  if (const char* log = std::getenv("VETRA_RECORDING_PLUGIN_LOG")) {
    std::ofstream(log, std::ios::app | std::ios::binary) << request << '\n';
  }
  if (request.find("\"get_password_storage\"") != std::string::npos) {
    answer = kInCredentialStore;
    return true;
  }
  answer = kNothingForDo;
  return false;
}

class RecordingPlugin final : public DocumentTemplate::VetraPluginApi {
 public:
  static boost::shared_ptr<DocumentTemplate::VetraPluginApi> create() {
    return boost::make_shared<RecordingPlugin>();
  }
  bool executeRequest(const char* request, uint64_t length) override {
    return record(std::string(request, length), result_);
  }
  uint64_t getResultLength() override { return result_.size(); }
  const char* getResultString() override { return result_.c_str(); }

 private:
  std::string result_;
};

}  // namespace
}  // namespace Vetra::Test

BOOST_DLL_ALIAS(Vetra::Test::RecordingPlugin::create, createRequestBuffer)
BOOST_DLL_ALIAS(Vetra::Test::record, VetraExecuteJsonRequest)
