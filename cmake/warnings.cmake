# Warnings are on for every target of the project.
add_compile_options(-Wall -Wextra)

# With clang, the locks' annotations (common/thread_annotations.h) are checked; a finding is an
# error in the build that asks for it (make thread-safety).
option(ZORVANE_THREAD_SAFETY "Fail the build on clang's thread-safety findings" OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_options(-Wthread-safety)
  if(ZORVANE_THREAD_SAFETY)
    add_compile_options(-Werror=thread-safety)
  endif()
endif()
