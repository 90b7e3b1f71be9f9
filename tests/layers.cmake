# The include layering: scripts/check-layers over the source tree and on
# small trees with known offences.
add_test(NAME tools.check_layers
  COMMAND /usr/bin/python3 -m pytest -q -p no:cacheprovider ${PROJECT_SOURCE_DIR}/tests/tools/test_check_layers.py
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(tools.check_layers PROPERTIES LABELS abi
  ENVIRONMENT "ZARVO_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
