# The layers of the plug-in, bottom up, one static library per folder:
#
#   vetracore/ (VetraCore, the stand-in)   logging/ (vetra_logging)
#   core/ (vetra_base64, vetra_core)       settings/ (vetra_settings)
#   catalogue/ (vetra_catalogue)           plugin/ (vetra_plugin, VetraDocumentTemplate)
#   host/ (vetra_host, vetra-host)
#
# A layer links the layers below it that it uses, PRIVATE unless its own
# headers include theirs. Each folder's headers are reachable, as
# "FOLDER/name.h", only to its own library and to the libraries that link it:
# the folder is offered through a directory of its own in the build tree
# that holds nothing but a link to it. An include of a header of a layer
# above, or of one that the layer does not link, then fails to compile.

# vetra_layer(TARGET FOLDER): the headers of FOLDER (relative to the source
# root) for TARGET and for whatever links TARGET.
function(vetra_layer target folder)
  set(dir "${CMAKE_BINARY_DIR}/layers/${folder}")
  if(NOT IS_SYMLINK "${dir}/${folder}")
    # A nested FOLDER (tests/countingfs) needs the folders above its link.
    get_filename_component(parent "${dir}/${folder}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${folder}" "${dir}/${folder}" SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC "${dir}")
endfunction()
