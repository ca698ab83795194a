# Installs the build tree BUILD_DIR into a fresh prefix under WORK_DIR and
# uses it as a library user would:
#  - the files: the versioned shared library behind its soname link;
#  - the CMake package: the consumer project builds the example C programs
#    and a C++ program on the core, which print what they should;
#  - pkg-config: `cc $(pkg-config --cflags --libs zelvan_orvale)` builds the
#    example C programs, which load the library by its soname.
# Arguments: BUILD_DIR WORK_DIR SOURCE_DIR LIBDIR VERSION GENERATOR C_COMPILER
# CXX_COMPILER PKG_CONFIG OBJDUMP.
cmake_minimum_required(VERSION 3.25)

set(prefix ${WORK_DIR}/prefix)
set(libdir ${prefix}/${LIBDIR})
set(compare ${SOURCE_DIR}/tests/ffi/compare_output.cmake)
set(examples stream_filter render_prompt)
string(REGEX MATCH "^[0-9]+" major "${VERSION}")

# Runs PROGRAM (a list) and compares its output with the file EXPECTED;
# LIBRARY_PATH is optional. Each step's own output shows why it failed.
function(expect_output program expected)
  set(library_path)
  if(ARGC GREATER 2)
    set(library_path -DLIBRARY_PATH=${ARGV2})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} "-DPROGRAM=${program}" -DEXPECTED=${expected} ${library_path} -P ${compare}
                  COMMAND_ERROR_IS_FATAL ANY)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} COMMAND_ERROR_IS_FATAL ANY)

# libzelvan_orvale.so -> libzelvan_orvale.so.MAJOR -> libzelvan_orvale.so.VERSION
foreach(link IN ITEMS "libzelvan_orvale.so=libzelvan_orvale.so.${major}"
                      "libzelvan_orvale.so.${major}=libzelvan_orvale.so.${VERSION}")
  string(REPLACE "=" ";" link "${link}")
  list(GET link 0 name)
  list(GET link 1 target)
  if(NOT IS_SYMLINK ${libdir}/${name})
    message(FATAL_ERROR "${libdir}/${name} is not a symbolic link")
  endif()
  file(READ_SYMLINK ${libdir}/${name} points_to)
  if(NOT points_to STREQUAL target)
    message(FATAL_ERROR "${libdir}/${name} points to ${points_to}, not ${target}")
  endif()
endforeach()

# The CMake package. The consumer must find the package in the prefix, not
# anywhere else.
set(consumer ${WORK_DIR}/consumer)
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install/consumer -B ${consumer} -G ${GENERATOR}
                        -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_BUILD_TYPE=Release
                        -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
                        -DEXAMPLES_DIR=${SOURCE_DIR}/examples -DORVALE_VERSION=${VERSION}
                COMMAND_ERROR_IS_FATAL ANY)
file(STRINGS ${consumer}/CMakeCache.txt package_dir REGEX "^zelvan_orvale_DIR:")
if(NOT package_dir STREQUAL "zelvan_orvale_DIR:PATH=${libdir}/cmake/zelvan_orvale")
  message(FATAL_ERROR "the consumer found the package elsewhere: ${package_dir}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${consumer} COMMAND_ERROR_IS_FATAL ANY)
foreach(example IN LISTS examples)
  expect_output(${consumer}/${example} ${SOURCE_DIR}/tests/ffi/${example}.expected)
endforeach()

# The C++ program prints what the installed tool prints for the same input.
set(conversation ${SOURCE_DIR}/examples/conversation.json)
set(answer ${SOURCE_DIR}/examples/fmt4_answer.txt)
set(tool_output)
foreach(arguments IN ITEMS "render;--fmt;4;${conversation}" "render;--fmt;5;${conversation}"
                           "parse;--preset;fmt4;${answer}")
  execute_process(COMMAND ${prefix}/bin/orvale ${arguments} OUTPUT_VARIABLE output COMMAND_ERROR_IS_FATAL ANY)
  string(APPEND tool_output "${output}")
endforeach()
file(WRITE ${WORK_DIR}/core_user.expected "${tool_output}")
expect_output("${consumer}/core_user;${conversation};${answer}" ${WORK_DIR}/core_user.expected)

# pkg-config, looking at the prefix only.
set(ENV{PKG_CONFIG_LIBDIR} ${libdir}/pkgconfig)
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs zelvan_orvale
                OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
separate_arguments(flags UNIX_COMMAND "${flags}")
foreach(example IN LISTS examples)
  set(program ${WORK_DIR}/pkg-config-${example})
  execute_process(COMMAND ${C_COMPILER} -std=c99 ${SOURCE_DIR}/examples/${example}.c ${flags} -o ${program}
                  COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND ${OBJDUMP} -p ${program} OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
  if(NOT headers MATCHES "NEEDED +libzelvan_orvale\\.so\\.${major}\n")
    message(FATAL_ERROR "${program} does not load the library by its soname libzelvan_orvale.so.${major}")
  endif()
  expect_output(${program} ${SOURCE_DIR}/tests/ffi/${example}.expected ${libdir})
endforeach()
