# Run as a script (cmake -P) at build time: writes OUTPUT, a header holding
# each file of NAMES (comma-separated) from INPUT_DIR as a constexpr byte
# array named after the file: "logo.gif" becomes embedded_logo.
string(REPLACE "," ";" names "${NAMES}")
string(REPEAT "0x..," 16 sixteen)
set(text "// Generated at build time by embed_files.cmake from ${INPUT_DIR}; do not edit.\n#pragma once\n\n")
foreach(name IN LISTS names)
  file(READ "${INPUT_DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" digits)
  if(digits EQUAL 0)
    message(FATAL_ERROR "embed_files: ${INPUT_DIR}/${name} is missing or empty")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(${sixteen})" "\\1\n    " bytes "${bytes}")
  get_filename_component(stem "${name}" NAME_WE)
  string(MAKE_C_IDENTIFIER "${stem}" id)
  string(APPEND text "constexpr unsigned char embedded_${id}[] = {\n    ${bytes}\n};\n\n")
endforeach()
file(WRITE "${OUTPUT}" "${text}")
