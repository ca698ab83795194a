# Script mode: writes a C++ source that holds the built-in prompt templates as
# byte arrays, so that their texts live as files in the source tree and reach
# the library unchanged. Each entry is "NAME=FILE[+FILE...]": the template is
# its files concatenated in order (shared pieces are written once).
#
#   cmake -DOUTPUT=out.cpp -DSOURCE_DIR=dir -DENTRIES=a=x.jinja,b=y.jinja+z.jinja -P embed_templates.cmake
#
# The array kBuiltinTemplateTexts lists the templates in the order of ENTRIES.
set(body "")
set(table "")
set(index 0)
string(REPEAT "[^,]*," 16 sixteen_bytes)
string(REPLACE "," ";" ENTRIES "${ENTRIES}")
foreach(entry IN LISTS ENTRIES)
  string(REGEX MATCH "^([^=]+)=(.+)$" matched "${entry}")
  if(NOT matched)
    message(FATAL_ERROR "bad template entry '${entry}'")
  endif()
  set(name "${CMAKE_MATCH_1}")
  string(REPLACE "+" ";" files "${CMAKE_MATCH_2}")
  set(hex "")
  foreach(file IN LISTS files)
    file(READ "${SOURCE_DIR}/${file}" part HEX)
    string(APPEND hex "${part}")
  endforeach()
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(REGEX REPLACE "(${sixteen_bytes})" "\\1\n    " bytes "${bytes}")
  string(APPEND body "// ${name}\nconstexpr char kText${index}[] = {\n    ${bytes}'\\0'};\n\n")
  string(APPEND table "    std::string_view(kText${index}, ${size}),  // ${name}\n")
  math(EXPR index "${index} + 1")
endforeach()

set(source "// Generated from src/templating/templates by cmake/embed_templates.cmake; do not edit.
#include <string_view>

namespace zelvan_orvale::templating {
namespace {

${body}}  // namespace

extern const std::string_view kBuiltinTemplateTexts[] = {
${table}};

}  // namespace zelvan_orvale::templating
")
# Rewrite only on change, so that an unchanged template does not rebuild the library.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL source)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${source}")
