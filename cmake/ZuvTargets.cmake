# Settings shared by every target of our own (never by third-party ones).

function(zuv_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror)
  if(ZUV_SANITIZE)
    # GCC 12 reports false maybe-uninitialized warnings inside libstdc++ (std::regex,
    # std::function) once sanitizers are on; they are not findings about our code.
    target_compile_options(${target} PRIVATE -fsanitize=${ZUV_SANITIZE} -fno-omit-frame-pointer
                                             -Wno-maybe-uninitialized)
    target_link_options(${target} PRIVATE -fsanitize=${ZUV_SANITIZE})
  endif()
endfunction()

# zuv_add_test_suite(<name> LABEL <unit|integration> SOURCES ... LIBS ...)
# One GoogleTest executable whose tests are registered with CTest under the label.
function(zuv_add_test_suite name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  zuv_target_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zuv_gtest_main GTest::gmock)
  # Tests against real services play audio in real time, wait on other processes' accessibility
  # answers within fixed budgets or drive one X display: they run alone, so that the rest of the
  # suite running beside them cannot starve them into a false failure.
  set(serial FALSE)
  if(ARG_LABEL STREQUAL "integration")
    set(serial TRUE)
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL ${serial}
    DISCOVERY_TIMEOUT 60)
endfunction()
