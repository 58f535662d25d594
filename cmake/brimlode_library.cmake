# One static library per folder, which sees only the headers of its own
# folder and of the libraries it declares.
#
# Sources include headers by their path from the top of the tree
# ("server/core/log.h"). Instead of putting the top of the tree on the
# include path, each library gets an include root of its own in the build
# tree that holds a link to its folder alone; linking a library hands its
# root on. A folder that includes a header of a library it does not declare,
# against the direction of the layers, fails to compile.
function(brimlode_library name)
  cmake_parse_arguments(ARG "" "FOLDER" "SOURCES;DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  set(root ${PROJECT_BINARY_DIR}/include/${name})
  get_filename_component(parent ${root}/${ARG_FOLDER} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${ARG_FOLDER} ${root}/${ARG_FOLDER} SYMBOLIC)
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
endfunction()

# Compiles files in: the named files of a folder of the library's source
# become byte arrays in a header of the build tree, which the library's
# sources include by its name.
function(brimlode_embed_files target)
  cmake_parse_arguments(ARG "" "FOLDER;HEADER;COMMENT" "NAMES" ${ARGN})
  list(TRANSFORM ARG_NAMES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_FOLDER}/ OUTPUT_VARIABLE files)
  string(REPLACE ";" "," name_list "${ARG_NAMES}")
  set(header ${CMAKE_CURRENT_BINARY_DIR}/${ARG_HEADER})
  add_custom_command(
    OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -DINPUT_DIR=${CMAKE_CURRENT_SOURCE_DIR}/${ARG_FOLDER} -DNAMES=${name_list}
            -DOUTPUT=${header} -P ${PROJECT_SOURCE_DIR}/tools/embed_files.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/tools/embed_files.cmake
    COMMENT "${ARG_COMMENT}"
    VERBATIM
  )
  target_sources(${target} PRIVATE ${header})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
