// The names under which the host finds the plug-in's two entry points.
#include <boost/dll/alias.hpp>
#include <type_traits>

#include "plugin/dispatcher.h"
#include "plugin/document_template_plugin.h"
#include "vetra/plugin_api.h"

// Boost.DLL finds an alias by name alone, with no type check, so a changed signature would still
// load and fail only when called; these assertions stop the build instead.
static_assert(std::is_same_v<decltype(executeJson), Vetra::DocumentTemplate::ExecuteJsonRequestFn>,
              "executeJson must have the signature that hosts call it with");
static_assert(std::is_same_v<decltype(Vetra::DocumentTemplate::DocumentTemplatePlugin::create),
                             Vetra::DocumentTemplate::CreateRequestBufferFn>,
              "create must have the signature that hosts call it with");

// The alias is an exported variable holding the function's address, which makes create reachable
// although its class stays hidden.
BOOST_DLL_ALIAS(Vetra::DocumentTemplate::DocumentTemplatePlugin::create, createRequestBuffer)
BOOST_DLL_ALIAS(executeJson, VetraExecuteJsonRequest)
