# The layers of the core, lowest first, each with the layers whose headers it may include (its
# own folder's always). `name/file` entries name one file and the headers it may include in
# place of its folder's rule; a header entry such as `platform/app_handle.h` allows that header
# alone. A new folder under src/ gets one line here. Only platform may include GTK, WebKit or
# libsoup.
set(MIRELO_LAYERS
  "util:"
  "settings: util"
  "fileio: util"
  "workspace: util"
  "net: util"
  "export: util"
  "platform: util"
  "images: util fileio workspace"
  "main: util settings fileio workspace net export images platform/app_handle.h"
  # The executable's entry point joins the window layer to the rest.
  "main/main.cpp: util settings fileio workspace net export images main platform"
  # So does the build's list of the command table and the layer's operations.
  "main/command_list.cpp: util settings fileio workspace net export images main platform"
)

# Gives `target` the headers of src/<folder> as "<folder>/name.h", and no other folder's. With
# FILES, only those headers of the folder.
function(mirelo_layer_headers target scope folder)
  cmake_parse_arguments(ARG "" "AS" "FILES" ${ARGN})
  set(name ${folder})
  if(ARG_AS)
    set(name ${ARG_AS})
  endif()
  set(root ${PROJECT_BINARY_DIR}/layer-include/${name})
  file(MAKE_DIRECTORY ${root})
  if(ARG_FILES)
    file(MAKE_DIRECTORY ${root}/${folder})
    foreach(f ${ARG_FILES})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder}/${f} ${root}/${folder}/${f} SYMBOLIC)
    endforeach()
  else()
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} ${root})
endfunction()
