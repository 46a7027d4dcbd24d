# Helpers that lay out CFPlugIn bundles and the host application bundle in the build tree.

set(XCOD_PLUGINS_DIR ${CMAKE_BINARY_DIR}/plugins)

# xcod_add_plugin(NAME CORE): a CFPlugIn bundle build/plugins/NAME.plugin whose executable is made of
# the static library CORE (the plug-in's own code), the frame and the common library, linked whole.
# Only MyFactory is exported; the platform stays the shared library it is.
function(xcod_add_plugin name core)
  if(XCOD_FUZZ)
    return() # the fuzz targets link the plug-ins' code directly
  endif()
  set(bundle ${XCOD_PLUGINS_DIR}/${name}.plugin)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}_bundle.cpp
       "// The bundle's code lives in its static libraries.\n")
  add_library(${name} MODULE ${CMAKE_CURRENT_BINARY_DIR}/${name}_bundle.cpp)
  target_link_libraries(${name} PRIVATE
    "$<LINK_LIBRARY:WHOLE_ARCHIVE,${core}>" platform)
  # MyFactory lives in the frame's static library, which nothing in the bundle calls: pull it in.
  target_link_options(${name} PRIVATE -Wl,--undefined=MyFactory
    -Wl,--version-script=${CMAKE_SOURCE_DIR}/plugin_frame/exports.map -Wl,--no-undefined)
  set_target_properties(${name} PROPERTIES
    PREFIX "" SUFFIX ""
    LIBRARY_OUTPUT_DIRECTORY ${bundle}/Contents/MacOS
    LINK_DEPENDS ${CMAKE_SOURCE_DIR}/plugin_frame/exports.map)
  set(XCOD_BUNDLE_NAME ${name})
  # Each bundle registers MyFactory under a factory UUID of its own, so that bundles load side by side.
  string(UUID XCOD_FACTORY_UUID NAMESPACE 5CD9484B-4A86-4CA2-A79A-1525A3B5F6E8 NAME ${name}
         TYPE SHA1 UPPER)
  configure_file(${CMAKE_SOURCE_DIR}/plugin_frame/Info.plist.in ${bundle}/Contents/Info.plist @ONLY)
endfunction()
