# The shared object's dynamic symbol table: library prefixes only, and every
# name hosts rely on.
add_test(NAME abi.exports COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/check-exports $<TARGET_FILE:zarvo>)
set_tests_properties(abi.exports PROPERTIES LABELS abi)

# The public headers compile as C on their own.
add_test(NAME abi.headers_are_c
  COMMAND ${CMAKE_C_COMPILER} -std=c99 -Wall -Wextra -Werror -fsyntax-only
          -I${PROJECT_SOURCE_DIR}/include -I${ZARVO_VERSION_INCLUDE_DIR} -x c ${PROJECT_SOURCE_DIR}/include/zarvo.h)
set_tests_properties(abi.headers_are_c PROPERTIES LABELS abi)
