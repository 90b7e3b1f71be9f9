# The web console of the simulated cloud in a real browser: Debian's chromium,
# headless, driven by playwright-core (tests/browser/, installed by
# scripts/install-deps), while the example camera runs against sim/cloud.py.
# The screenshot lands in browser/console.png of the build directory. Run in
# the AddressSanitizer build only: under ThreadSanitizer it would repeat the
# same page checks.
if(NOT ZARVO_SANITIZE STREQUAL "thread")
  add_test(NAME browser.web_console
    COMMAND /usr/bin/python3 ${PROJECT_SOURCE_DIR}/tests/browser/run_console_test.py
            --camera $<TARGET_FILE:zarvo_camera> --out ${PROJECT_BINARY_DIR}/browser)
  set_tests_properties(browser.web_console PROPERTIES LABELS browser TIMEOUT 300)
endif()
