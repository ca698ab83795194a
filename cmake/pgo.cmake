# Profile-guided optimisation of the jinja engine, in two passes over one build
# tree (scripts/build-optimized.sh runs both):
#   -DORVALE_PGO=GENERATE  instrumented engine; run jinja_training to record a profile
#   -DORVALE_PGO=USE       engine compiled with that profile and link-time optimisation
set(ORVALE_PGO OFF CACHE STRING "Profile-guided optimisation of the jinja engine: OFF, GENERATE or USE")
set_property(CACHE ORVALE_PGO PROPERTY STRINGS OFF GENERATE USE)
set(ORVALE_PGO_PROFILE_DIR "${CMAKE_BINARY_DIR}/pgo-profile" CACHE PATH "Where the training run writes its profile")

if(NOT ORVALE_PGO STREQUAL "OFF")
  if(NOT ORVALE_PGO MATCHES "^(GENERATE|USE)$")
    message(FATAL_ERROR "ORVALE_PGO must be OFF, GENERATE or USE, not '${ORVALE_PGO}'")
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "ORVALE_PGO needs GCC")
  endif()
endif()

# Applies the pass chosen by ORVALE_PGO to `target`; whatever links it gets the
# matching link options.
function(orvale_enable_pgo target)
  if(ORVALE_PGO STREQUAL "GENERATE")
    target_compile_options(${target} PRIVATE -fprofile-generate=${ORVALE_PGO_PROFILE_DIR})
    target_link_options(${target} INTERFACE -fprofile-generate=${ORVALE_PGO_PROFILE_DIR})
  elseif(ORVALE_PGO STREQUAL "USE")
    # Code the training never reached is still optimised for speed, not size.
    target_compile_options(${target} PRIVATE -fprofile-use=${ORVALE_PGO_PROFILE_DIR} -fprofile-partial-training
                                             -Wno-missing-profile)
    set_property(TARGET ${target} PROPERTY INTERPROCEDURAL_OPTIMIZATION ON)
    target_link_options(${target} INTERFACE -flto=auto)
  endif()
endfunction()
