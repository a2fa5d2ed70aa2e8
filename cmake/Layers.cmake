# kx7_publish_headers(target folder): `target` publishes the headers of
# src/<folder> (and only those) as "<folder>/...": the build tree holds one
# include folder per library with a link named <folder> to the source folder.
# A library sees the headers of the libraries it links and no others, so an
# include across the layers that the build does not declare fails to compile.
function(kx7_publish_headers target folder)
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  if(NOT EXISTS ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
