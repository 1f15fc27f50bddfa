# Fuzz targets: each fuzz/NAME_fuzz.cc defines LLVMFuzzerTestOneInput.
#
# With the tests, every target is also built as a replay program (fuzz/replay_main.cc) that runs the
# target once over each input named; CTest runs it as `fuzz.NAME` over the target's seed corpus
# (fuzz/corpus/NAME) and the crash inputs kept as regressions (fuzz/regressions/NAME), so a fault
# found once is caught by every later `make test`, with the sanitizers under SAN=1.
#
# With ZORVANE_FUZZ (a clang build, `make fuzz`), every target becomes a libFuzzer program.
file(GLOB ZORVANE_FUZZ_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/*_fuzz.cc)

# Seeds beyond a target's own corpus folder.
set(ZORVANE_FUZZ_EXTRA_SEEDS_analyzer_log ${PROJECT_SOURCE_DIR}/tests/fixtures/real)
set(ZORVANE_FUZZ_EXTRA_SEEDS_screen_feed ${PROJECT_SOURCE_DIR}/tests/fixtures/real)

foreach(source ${ZORVANE_FUZZ_SOURCES})
  get_filename_component(target ${source} NAME_WE)
  string(REGEX REPLACE "_fuzz$" "" name ${target})
  if(ZORVANE_FUZZ)
    add_executable(${target} ${source})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PRIVATE zorvane_core)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  endif()
  if(ZORVANE_BUILD_TESTS)
    add_executable(${target}_replay ${source} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cc)
    target_include_directories(${target}_replay PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target}_replay PRIVATE zorvane_core)
    set_target_properties(${target}_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
    set(inputs)
    foreach(dir ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name} ${PROJECT_SOURCE_DIR}/fuzz/regressions/${name}
                ${ZORVANE_FUZZ_EXTRA_SEEDS_${name}})
      if(EXISTS ${dir})
        list(APPEND inputs ${dir})
      endif()
    endforeach()
    if(NOT inputs)
      message(FATAL_ERROR "fuzz target ${name} has no seed corpus (fuzz/corpus/${name})")
    endif()
    add_test(NAME fuzz.${name} COMMAND ${target}_replay ${inputs})
    set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 300 LABELS fuzz)
  endif()
endforeach()
