// A host built with the old string ABI (-D_GLIBCXX_USE_CXX11_ABI=0): it may
// not touch executeJson, whose strings have the other layout, but the
// plug-in object passes no string, so it works through createRequestBuffer,
// found here with dlsym alone (Boost.DLL itself needs the new ABI).
//   old_abi_host PLUGIN   prints the answer to "version"
#include <dlfcn.h>
#include <unistd.h>
#include <vetra/plugin_api.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  using namespace Vetra::DocumentTemplate;
  if (argc != 2) return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  // A Boost.DLL alias is a variable that holds the function's address.
  auto alias = reinterpret_cast<CreateRequestBufferFn**>(dlsym(library, "createRequestBuffer"));
  if (!alias) return 2;
  std::fflush(stdout);
  std::FILE* answers = fdopen(dup(1), "w");
  if (!answers || dup2(2, 1) < 0) return 2;  // the plug-in's log echo to stderr
  boost::shared_ptr<VetraPluginApi> object = (**alias)();
  const char request[] = R"({"method":"version","args":null})";
  const bool answered = object->executeRequest(request, std::strlen(request));
  std::fprintf(answers, "%s\n", object->getResultString());
  object.reset();
  return answered ? 0 : 1;
}
