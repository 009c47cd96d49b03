# kolva_test(NAME TIER SOURCES... [LIBS ...])
# One GoogleTest binary per call; every test in it gets the tier as a ctest label
# (unit, webview, e2e, keyring). Webview and end-to-end tiers run under the
# display wrapper that scripts/test starts.
function(kolva_test name tier)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${tier}
    DISCOVERY_TIMEOUT 60)
endfunction()
