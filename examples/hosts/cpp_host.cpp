// An example host in C++: loads the installed document-template plug-in the
// way the editor does, through Boost.DLL's aliases, stores a templates folder
// and lists its templates, printing each answer on a line of its own.
//
//   cpp_host TEMPLATES-FOLDER [PLUGIN]
//
// PLUGIN defaults to the installed plug-in, whose path the build takes from
// the package (CMake: VetraDocumentTemplate_PLUGIN_FILE; pkg-config: the
// "plugin" variable of vetra-document-template). Built with
// BOOST_DLL_USE_STD_FS, Boost.DLL takes std::filesystem paths and needs
// nothing of Boost but its headers.
#include <unistd.h>
#include <vetra/plugin_api.h>

#include <boost/dll/import.hpp>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#ifndef VETRA_PLUGIN_FILE
#error "build with -DVETRA_PLUGIN_FILE=\"<path of the installed plug-in>\""
#endif

namespace {

using Vetra::DocumentTemplate::CreateRequestBufferFn;
using Vetra::DocumentTemplate::ExecuteJsonRequestFn;
using Vetra::DocumentTemplate::VetraPluginApi;

// Names and paths travel as Base64 text (RFC 4648, with padding).
std::string base64(const std::string& text) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < text.size(); i += 3) {
    unsigned long group = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size()) group |= static_cast<unsigned char>(text[i + 1]) << 8;
    if (i + 2 < text.size()) group |= static_cast<unsigned char>(text[i + 2]);
    out += digits[(group >> 18) & 63];
    out += digits[(group >> 12) & 63];
    out += i + 1 < text.size() ? digits[(group >> 6) & 63] : '=';
    out += i + 2 < text.size() ? digits[group & 63] : '=';
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: cpp_host TEMPLATES-FOLDER [PLUGIN]\n";
    return 2;
  }
  const std::string plugin = argc == 3 ? argv[2] : VETRA_PLUGIN_FILE;

  // The plug-in echoes its log lines to standard output: keep the real one
  // for the answers and send the echo to standard error.
  std::fflush(stdout);
  std::FILE* answers = fdopen(dup(STDOUT_FILENO), "w");
  if (!answers || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 2;
  auto print = [answers](const std::string& answer) {
    std::fwrite(answer.data(), 1, answer.size(), answers);
    std::fputc('\n', answers);
  };

  try {
    // The one-line form: import_alias loads the library and keeps it loaded
    // while the function it returns lives.
    auto createRequestBuffer = boost::dll::import_alias<CreateRequestBufferFn>(
        plugin, "createRequestBuffer", boost::dll::load_mode::rtld_now);
    boost::shared_ptr<VetraPluginApi> object = createRequestBuffer();

    auto send = [&](const std::string& request) {
      const bool answered = object->executeRequest(request.data(), request.size());
      print(std::string(object->getResultString(), object->getResultLength()));
      return answered;
    };
    // A stored folder is no answer of its own: "Nothing for do.", false.
    bool failed = send(R"({"method":"set_templates_path","args":{"search_path":")" +
                       base64(argv[1]) + "\"}}");
    failed |= !send(R"({"method":"get_templates_path","args":null})");

    // The request function itself, with the host's own strings.
    auto executeJson = boost::dll::import_alias<ExecuteJsonRequestFn>(
        plugin, "VetraExecuteJsonRequest", boost::dll::load_mode::rtld_now);
    std::string answer;
    failed |= !executeJson(R"({"method":"get_templates","args":{"imageAsBase64":false}})", answer);
    print(answer);

    // The object goes before the function that keeps its library loaded.
    object.reset();
    std::fclose(answers);
    return failed ? 1 : 0;
  } catch (const std::exception& e) {
    std::cerr << "cpp_host: " << e.what() << '\n';
    return 2;
  }
}
