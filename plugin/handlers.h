// The request handlers behind the routing table. Each takes the whole parsed
// request and the answer buffer, writes its answer in one of the two answer
// forms, and reports failures by throwing; the dispatcher catches.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

// Their names, kept from the plug-in's first version (the log lines "[F]
// parse..." name them), say "parse" for "handle": each one does the whole of
// its method, not only reading the request.
namespace Vetra::DocumentTemplate {

// "get_templates": lists the stored templates folder (the kinds of
// "filter", previews as data with "imageAsBase64"), writes the default
// pictures that are missing and answers with the listing.
void parseGetTemplates(const nlohmann::json& request, std::string& answer);
// "set_templates_path": stores the folder, user and password of "args" in
// the settings; answers only a missing "search_path".
void parseSetTemplatesPath(const nlohmann::json& request, std::string& answer);
// "get_templates_path": reloads the settings and answers with the stored
// folder.
void parseGetTemplatesPath(const nlohmann::json& request, std::string& answer);
// "get_password_storage": answers where the stored password is kept.
void parseGetPasswordStorage(const nlohmann::json& request, std::string& answer);

}  // namespace Vetra::DocumentTemplate
