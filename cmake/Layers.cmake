# kx7_publish_headers(target folder): `target` publishes the headers of
# src/<folder> (and only those) as "<folder>/...": the build tree holds one
# include folder per library with a link named <folder> to the source folder.
# A library sees the headers of the libraries it links and no others, so an
# include across the layers that the build does not declare fails to compile.
function(kx7_publish_headers target folder)
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  if(NOT EXISTS ${root}/${folder})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
  set_property(TARGET ${target} PROPERTY KX7_PUBLISHED_FOLDER ${PROJECT_SOURCE_DIR}/src/${folder})
endfunction()

# kx7_write_layer_graph(file dir...): writes the graph the layer check of the
# suite (tools/layercheck/check_layers.py) holds the compiled includes to:
# every program and library defined in the given source folders (and their
# subfolders), one a line: name, source folder, build folder, the project's
# libraries it links (PUBLIC and PRIVATE alike; the check follows them
# transitively) and the folder it publishes (kx7_publish_headers). A host
# tool the build runs (KX7_HOST_TOOL set on it) is no layer and not listed.
function(kx7_write_layer_graph file)
  set(folders ${ARGN})
  set(targets)
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(defined DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS defined)
      get_target_property(type ${target} TYPE)
      get_target_property(host_tool ${target} KX7_HOST_TOOL)
      if(NOT host_tool AND type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
        list(APPEND targets ${target})
      endif()
    endforeach()
  endwhile()
  set(text "# target\tsource folder\tbuild folder\tproject libraries it links\tpublished\n")
  foreach(target IN LISTS targets)
    get_target_property(source ${target} SOURCE_DIR)
    get_target_property(build ${target} BINARY_DIR)
    get_target_property(links ${target} LINK_LIBRARIES)
    set(own)
    foreach(linked IN LISTS links)
      if(linked IN_LIST targets)
        list(APPEND own ${linked})
      endif()
    endforeach()
    get_target_property(published ${target} KX7_PUBLISHED_FOLDER)
    if(NOT published)
      set(published "")
    endif()
    string(APPEND text "${target}\t${source}\t${build}\t${own}\t${published}\n")
  endforeach()
  file(WRITE ${file} "${text}")
endfunction()
