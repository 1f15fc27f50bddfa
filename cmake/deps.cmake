# Every dependency comes from the platform's package manager (scripts/install-deps).
find_package(PkgConfig REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(VTERM REQUIRED IMPORTED_TARGET vterm)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(CLI11 REQUIRED)
find_package(Threads REQUIRED)

# The Linux desktop (tray icon, panel window, notifications) is built when all four of its
# development packages are there; without them the program runs headless.
option(ZORVANE_GTK "Build the GTK desktop when its packages are found" ON)
set(ZORVANE_GTK_DESKTOP OFF)
if(ZORVANE_GTK AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
  pkg_check_modules(GTK_DESKTOP IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libnotify ayatana-appindicator3-0.1)
  if(GTK_DESKTOP_FOUND)
    set(ZORVANE_GTK_DESKTOP ON)
  endif()
endif()
message(STATUS "GTK desktop: ${ZORVANE_GTK_DESKTOP}")
