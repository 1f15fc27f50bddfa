# One unit-test binary made of the *_test.cc files beside the code, plus the end-to-end scripts.
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB_RECURSE ZORVANE_TEST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*_test.cc)
# The GTK desktop's tests need GTK and a display: a binary of their own, below.
list(FILTER ZORVANE_TEST_SOURCES EXCLUDE REGEX "/desktop/gtk_desktop_test\\.cc$")
add_executable(zorvane_tests ${ZORVANE_TEST_SOURCES})
target_link_libraries(zorvane_tests PRIVATE zorvane_core zorvane_desktop_fake zorvane_desktop_headless GTest::gtest GTest::gmock GTest::gtest_main PkgConfig::HTTPLIB)
target_compile_definitions(zorvane_tests PRIVATE
  ZORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  ZORVANE_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
  ZORVANE_BINARY="$<TARGET_FILE:zorvane>")
# Some tests run the built program the way outside programs do (hook command lines).
add_dependencies(zorvane_tests zorvane)
gtest_discover_tests(zorvane_tests DISCOVERY_TIMEOUT 60)

# End-to-end tests: each script under tests/e2e/ named *_e2e.sh gets the built binary and the
# source folder as arguments.
file(GLOB ZORVANE_E2E_SCRIPTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/e2e/*_e2e.sh)
foreach(script ${ZORVANE_E2E_SCRIPTS})
  get_filename_component(name ${script} NAME_WE)
  add_test(NAME e2e.${name} COMMAND bash ${script} $<TARGET_FILE:zorvane> ${PROJECT_SOURCE_DIR})
  # A script that lacks an outside tool says so on one line and exits 77: the test counts as skipped.
  set_tests_properties(e2e.${name} PROPERTIES TIMEOUT 120 LABELS e2e SKIP_RETURN_CODE 77)
endforeach()
# Three real clients, one after the other, each started, answered and ended.
set_tests_properties(e2e.real_clients_e2e PROPERTIES TIMEOUT 480)

# The panel page in a real browser (chromium driven by playwright-core, both from scripts/install-deps);
# the screenshots land in the build folder.
add_test(NAME browser.panel
  COMMAND node ${PROJECT_SOURCE_DIR}/tests/browser/panel_test.mjs $<TARGET_FILE:zorvane> ${PROJECT_BINARY_DIR}/screenshots)
set_tests_properties(browser.panel PROPERTIES TIMEOUT 180 LABELS browser)
add_test(NAME browser.remote_hosts
  COMMAND node ${PROJECT_SOURCE_DIR}/tests/browser/remote_hosts_test.mjs $<TARGET_FILE:zorvane> ${PROJECT_BINARY_DIR}/screenshots)
set_tests_properties(browser.remote_hosts PROPERTIES TIMEOUT 120 LABELS browser)

# The GTK desktop's loop and dispatch, on a display of its own that xvfb-run picks free.
if(ZORVANE_GTK_DESKTOP)
  add_executable(zorvane_gtk_tests ${PROJECT_SOURCE_DIR}/src/desktop/gtk_desktop_test.cc)
  target_link_libraries(zorvane_gtk_tests PRIVATE zorvane_desktop_gtk GTest::gtest)
  add_test(NAME desktop.gtk_loop COMMAND xvfb-run -a -s "-nolisten tcp" $<TARGET_FILE:zorvane_gtk_tests>)
  set_tests_properties(desktop.gtk_loop PROPERTIES TIMEOUT 120 LABELS desktop)
endif()

# The Linux desktop with real parts (Xvfb, a private session bus, a fake notification server); it
# reports itself skipped when the GTK desktop was not built. The screenshot lands in the build folder.
if(ZORVANE_SANITIZE)
  set(ZORVANE_GTK_LOADING linked)
else()
  set(ZORVANE_GTK_LOADING module)
endif()
add_test(NAME desktop.gtk
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/desktop/gtk_desktop_test.sh $<TARGET_FILE:zorvane> ${PROJECT_SOURCE_DIR}
          ${PROJECT_BINARY_DIR}/screenshots ${ZORVANE_GTK_DESKTOP} ${ZORVANE_GTK_LOADING})
set_tests_properties(desktop.gtk PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77 LABELS desktop)
