# Warnings for the project's own targets: orvale_set_warnings(target)
function(orvale_set_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough>
    $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Wpedantic>)
  # GCC 12 reports -Wrestrict inside std::string's operator+ once it is inlined
  # into `"literal" + text` (a known false positive of that release); at link
  # time too, where link-time optimisation inlines it again.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
    target_link_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()
