# ORVALE_SANITIZE builds every target with ASan and UBSan; any report aborts the test.
if(ORVALE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
