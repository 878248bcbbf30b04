# The layers hold: from a layer's library, a header of a layer that it does
# not link (one above it, or one beside it, or a test instrument) cannot be
# included, and a header of one that it links can. Each case compiles one
# include with the library's own include folders (syntax only; nothing is
# written) by the tree's compiler: a refused header is one that GCC or clang
# says it cannot find.

# vetra_layer_include_test(LIBRARY HEADER refused|reached)
function(vetra_layer_include_test library header outcome)
  string(MAKE_C_IDENTIFIER "${header}" id)
  set(name "LayerIncludes.${library}.${outcome}.${id}")
  add_test(NAME ${name}
           COMMAND ${CMAKE_CXX_COMPILER} -std=c++17 -fsyntax-only
                   "-I$<JOIN:$<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>,;-I>"
                   -include ${header} -x c++ /dev/null
           COMMAND_EXPAND_LISTS)
  if(outcome STREQUAL "refused")
    set_tests_properties(${name} PROPERTIES
      PASS_REGULAR_EXPRESSION "${header}: No such file or directory|'${header}' file not found")
  endif()
endfunction()

foreach(case
    "vetra_logging core/vetra_home.h refused"
    "vetra_logging settings/dt_settings.h refused"
    "vetra_core settings/dt_settings.h refused"
    "vetra_core catalogue/template_unit.h refused"
    "vetra_core logging/logger.h reached"
    "vetra_settings catalogue/template_unit.h refused"
    "vetra_settings plugin/dispatcher.h refused"
    "vetra_catalogue settings/dt_settings.h refused"
    "vetra_catalogue plugin/answers.h refused"
    "vetra_catalogue vetra/listing_format.h reached"
    "vetra_plugin host/plugin_session.h refused"
    "vetra_plugin settings/dt_settings.h reached"
    "vetra_host plugin/dispatcher.h refused"
    "vetra_host logging/logger.h refused"
    "vetra_host vetra/plugin_api.h reached"
    "vetra_host core/base64.h reached"
    "vetra_host core/fstools.h refused"
    "vetra-host core/base64.h reached"
    "vetra-host core/fstools.h refused"
    "vetra-host core/vetra_home.h refused"
    "vetra_base64 core/fstools.h refused"
    "vetra_core core/fstools.h reached"
    "vetra_plugin tests/countingfs/counting_mount.h refused")
  separate_arguments(args UNIX_COMMAND "${case}")
  vetra_layer_include_test(${args})
endforeach()
