include(${CMAKE_CURRENT_LIST_DIR}/address.cmake)

# kolva_test(NAME TIER SOURCES... [LIBS ...] [PANEL name])
# One GoogleTest binary per call; every test in it gets the tier as a ctest label
# (unit, webview, e2e, keyring). Webview and end-to-end tiers run under the
# display wrapper that scripts/test starts. The binary is the product's build,
# or with PANEL that panel's build (kolva_builtin_address).
function(kolva_test name tier)
  cmake_parse_arguments(T "" "PANEL" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  # Header-only helpers every test may use (tests/support/other_account.hpp).
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  if(T_PANEL)
    kolva_builtin_address(${name} PANEL ${T_PANEL})
  else()
    kolva_builtin_address(${name})
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${tier}
    DISCOVERY_TIMEOUT 60)
endfunction()

# kolva_polkit_test(NAME SOURCES... [LIBS ...] [PREPARE program])
# The GoogleTest binary NAME_test (the product's build), run inside the polkit
# fixture (tests/fixture/with-polkit.sh) as an unprivileged user: as the tests
# NAME_polkit_yes and NAME_polkit_no, with polkit answering yes and no, both
# labelled polkit. PREPARE is the fixture's preparation step, run as root
# before the binary. Both skip without root.
function(kolva_polkit_test name)
  cmake_parse_arguments(T "" "PREPARE" "LIBS" ${ARGN})
  add_executable(${name}_test ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name}_test PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  # The same header-only helpers as kolva_test's.
  target_include_directories(${name}_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  kolva_builtin_address(${name}_test)
  set(prepare)
  if(T_PREPARE)
    set(prepare --prepare ${T_PREPARE})
  endif()
  foreach(answer yes no)
    add_test(NAME ${name}_polkit_${answer}
             COMMAND ${PROJECT_SOURCE_DIR}/tests/fixture/with-polkit.sh --answer ${answer} ${prepare}
                     $<TARGET_FILE:${name}_test>)
    set_tests_properties(${name}_polkit_${answer} PROPERTIES LABELS polkit SKIP_RETURN_CODE 77)
  endforeach()
endfunction()
