# The layers of the plug-in, bottom up, one static library per folder (two in core/):
#
#   vetracore/ (VetraCore, the stand-in)   logging/ (vetra_logging)
#   core/ (vetra_base64, vetra_core)       settings/ (vetra_settings)
#   catalogue/ (vetra_catalogue)           plugin/ (vetra_plugin, VetraDocumentTemplate)
#   host/ (vetra_host, vetra-host)
#
# A layer links the layers below it that it uses, PRIVATE unless its own
# headers include theirs. Each library's headers are reachable, as
# "FOLDER/name.h", only to the library itself and to the libraries that link
# it: they are offered through a directory of their own in the build tree
# that holds nothing but links to them (to the whole folder, or to the
# library's own headers when a folder holds more than one library). An
# include of a header of a layer above, or of a library that the layer does
# not link, then fails to compile.

# vetra_layer(TARGET FOLDER [HEADER...]): the headers of FOLDER (relative to
# the source root) for TARGET and for whatever links TARGET; only the HEADERs
# named (file names in FOLDER) when there are any, else all of them.
function(vetra_layer target folder)
  if(ARGN)
    set(dir "${CMAKE_BINARY_DIR}/layers/${target}")
    file(MAKE_DIRECTORY "${dir}/${folder}")
    foreach(header IN LISTS ARGN)
      if(NOT IS_SYMLINK "${dir}/${folder}/${header}")
        file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${folder}/${header}" "${dir}/${folder}/${header}" SYMBOLIC)
      endif()
    endforeach()
    target_include_directories(${target} PUBLIC "${dir}")
    return()
  endif()
  set(dir "${CMAKE_BINARY_DIR}/layers/${folder}")
  if(NOT IS_SYMLINK "${dir}/${folder}")
    # A nested FOLDER (tests/countingfs) needs the folders above its link.
    get_filename_component(parent "${dir}/${folder}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${folder}" "${dir}/${folder}" SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC "${dir}")
endfunction()
