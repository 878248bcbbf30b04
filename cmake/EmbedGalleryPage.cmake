# Builds the C++ header that holds the gallery page, run at build time as
#   cmake -DPAGE=page.html -DSTYLE=style.css -DSCRIPT=script.js -DOUTPUT=parts.h
#         -P EmbedGalleryPage.cmake
# The page's style and script go into page.html where it says {{style}} and
# {{script}}, and the content security policy's sources for them, where it
# says {{style-hash}} and {{script-hash}}, are the SHA-256 of exactly the text
# that then stands inside the <style> and <script> elements, so that the
# browser applies and runs those and nothing else. The markers that are left
# ({{summary}}, {{listing}}, and {{#no-templates}} ... {{/no-templates}} around
# what only an empty folder shows) are filled in by host/gallery_page.cpp:
# the header holds the page as the text between them, each piece with the
# marker that follows it.
cmake_minimum_required(VERSION 3.16)

foreach(input PAGE STYLE SCRIPT OUTPUT)
  if(NOT DEFINED ${input})
    message(FATAL_ERROR "EmbedGalleryPage.cmake needs -D${input}=...")
  endif()
endforeach()

file(READ "${PAGE}" page)
file(READ "${STYLE}" style)
file(READ "${SCRIPT}" script)

# A closing tag inside the style or the script would end its element early.
string(TOLOWER "${style}" lower)
if(lower MATCHES "</style")
  message(FATAL_ERROR "${STYLE} holds \"</style\", which would end the page's style early")
endif()
string(TOLOWER "${script}" lower)
if(lower MATCHES "</script")
  message(FATAL_ERROR "${SCRIPT} holds \"</script\", which would end the page's script early")
endif()

# The policy's source for an element with `text` inside: 'sha256-' and the
# Base64 text of the 32 bytes of its SHA-256 (CMake gives them in hex).
function(hash_source text out)
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  string(SHA256 hex "${text}")
  set(base64 "")
  # Ten groups of three bytes, four characters each...
  foreach(group RANGE 0 9)
    math(EXPR offset "${group} * 6")
    string(SUBSTRING "${hex}" ${offset} 6 bytes)
    math(EXPR bits "0x${bytes}")
    foreach(shift 18 12 6 0)
      math(EXPR index "(${bits} >> ${shift}) & 63")
      string(SUBSTRING "${alphabet}" ${index} 1 character)
      string(APPEND base64 "${character}")
    endforeach()
  endforeach()
  # ... and the last two bytes: three characters and the padding.
  string(SUBSTRING "${hex}" 60 4 bytes)
  math(EXPR bits "0x${bytes} << 2")
  foreach(shift 12 6 0)
    math(EXPR index "(${bits} >> ${shift}) & 63")
    string(SUBSTRING "${alphabet}" ${index} 1 character)
    string(APPEND base64 "${character}")
  endforeach()
  set(${out} "'sha256-${base64}='" PARENT_SCOPE)
endfunction()

# The text of the first element `tag` without attributes of the page (after the style and script
# are in).
function(element_text tag out)
  string(FIND "${page}" "<${tag}>" start)
  if(start EQUAL -1)
    message(FATAL_ERROR "${PAGE} has no <${tag}> element")
  endif()
  string(LENGTH "<${tag}>" length)
  math(EXPR start "${start} + ${length}")
  string(SUBSTRING "${page}" ${start} -1 text)
  string(FIND "${text}" "</${tag}>" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "${PAGE}: <${tag}> is not closed")
  endif()
  string(SUBSTRING "${text}" 0 ${end} text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(REPLACE "{{style}}" "${style}" page "${page}")
string(REPLACE "{{script}}" "${script}" page "${page}")
element_text(style text)
hash_source("${text}" style_hash)
element_text(script text)
hash_source("${text}" script_hash)
string(REPLACE "{{style-hash}}" "${style_hash}" page "${page}")
string(REPLACE "{{script-hash}}" "${script_hash}" page "${page}")

# The pieces between the markers that are filled in at run time, as raw
# string literals.
set(known "summary" "listing" "#no-templates" "/no-templates")
set(delimiter "gallery")
if(page MATCHES "\\)${delimiter}\"")
  message(FATAL_ERROR "the page holds \")${delimiter}\"\", which ends a raw string literal")
endif()
set(parts "")
while(TRUE)
  string(FIND "${page}" "{{" start)
  if(start EQUAL -1)
    string(APPEND parts "    {R\"${delimiter}(${page})${delimiter}\", \"\"},\n")
    break()
  endif()
  string(SUBSTRING "${page}" 0 ${start} text)
  string(SUBSTRING "${page}" ${start} -1 page)
  string(FIND "${page}" "}}" end)
  math(EXPR length "${end} - 2")
  string(SUBSTRING "${page}" 2 ${length} marker)
  if(NOT marker IN_LIST known)
    message(FATAL_ERROR "${PAGE}: unknown marker {{${marker}}}")
  endif()
  math(EXPR end "${end} + 2")
  string(SUBSTRING "${page}" ${end} -1 page)
  string(APPEND parts "    {R\"${delimiter}(${text})${delimiter}\", \"${marker}\"},\n")
endwhile()

set(header "// The gallery page from host/gallery/, made by cmake/EmbedGalleryPage.cmake.
#pragma once

#include <string_view>

namespace Vetra::Host::GalleryPage {

// A piece of the page and the marker that follows it (\"\" after the last).
struct Part {
  std::string_view text;
  std::string_view marker;
};

inline constexpr Part kParts[] = {
${parts}};

}  // namespace Vetra::Host::GalleryPage
")
file(WRITE "${OUTPUT}" "${header}")
