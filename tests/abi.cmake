# The shared object's dynamic symbol table: library prefixes only, and every
# name hosts rely on.
add_test(NAME abi.exports COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-exports $<TARGET_FILE:zarvo>)
set_tests_properties(abi.exports PROPERTIES LABELS abi)

# Each public header compiles as C99 on its own (nothing it needs is left to
# an earlier include).
file(GLOB zarvo_public_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/*.h
  ${ZARVO_VERSION_INCLUDE_DIR}/zarvo_version.h)
foreach(header ${zarvo_public_headers})
  get_filename_component(name ${header} NAME_WE)
  add_test(NAME abi.header_is_c.${name}
    COMMAND ${CMAKE_C_COMPILER} -std=c99 -Wall -Wextra -Werror -fsyntax-only
            -I${PROJECT_SOURCE_DIR}/include -I${ZARVO_VERSION_INCLUDE_DIR} -x c ${header})
  set_tests_properties(abi.header_is_c.${name} PROPERTIES LABELS abi)
endforeach()
