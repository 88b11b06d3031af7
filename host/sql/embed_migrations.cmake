# Writes a C++ source holding every migration text byte for byte, so the checksum recorded in a
# database is the checksum of exactly the file that was released.
# Included at configure time with OUTPUT and MIGRATIONS_DIR set; editing, adding or removing a
# migration file configures again.
file(GLOB files RELATIVE ${MIGRATIONS_DIR} CONFIGURE_DEPENDS ${MIGRATIONS_DIR}/*.sql)
list(SORT files)

set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS files)
  if(NOT name MATCHES "^([0-9]+)_([a-z0-9_]+)\\.sql$")
    message(FATAL_ERROR "migration file ${name} is not named NNNN_description.sql")
  endif()
  math(EXPR version "${CMAKE_MATCH_1}")
  set(description ${CMAKE_MATCH_2})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${MIGRATIONS_DIR}/${name})
  file(READ ${MIGRATIONS_DIR}/${name} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND arrays "const char k_text_${index}[] = {${bytes}};\n")
  string(APPEND entries
    "      Migration{${version}, \"${description}\", std::string(k_text_${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()

file(CONFIGURE OUTPUT ${OUTPUT} @ONLY CONTENT "// Generated from host/migrations when the build is configured; do not edit.
#include \"sql/migrations.h\"

namespace host::sql {
namespace {
${arrays}} // namespace

std::vector<Migration> builtin_migrations() {
  return {
${entries}  };
}

} // namespace host::sql
")
