# ORVALE_SANITIZE builds every target with ASan and UBSan; any report aborts the test.
if(ORVALE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
# ORVALE_SANITIZE_THREAD builds every target with ThreadSanitizer, which does
# not combine with AddressSanitizer; any report fails the program.
if(ORVALE_SANITIZE_THREAD)
  if(ORVALE_SANITIZE OR ORVALE_BUILD_FUZZERS)
    message(FATAL_ERROR "ORVALE_SANITIZE_THREAD excludes ORVALE_SANITIZE and ORVALE_BUILD_FUZZERS")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
