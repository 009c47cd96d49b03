# kolva_family_names(VAR)
#
# The family names of src/main/families.def, in its order, into VAR: the one
# list of the shell's families. A change of the file configures anew.
function(kolva_family_names var)
  set(def ${PROJECT_SOURCE_DIR}/src/main/families.def)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
  file(STRINGS ${def} lines REGEX "^KOLVA_FAMILY\\(")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^KOLVA_FAMILY\\(([a-z_]+)\\).*$" "\\1" name "${line}")
    list(APPEND names ${name})
  endforeach()
  set(${var} ${names} PARENT_SCOPE)
endfunction()

# kolva_family(NAME [SOURCES files... | LIBRARY target] [LIBS libraries...]
#              [UNIT_TESTS files...] [SHELL_TESTS files...] [PANEL panel])
#
# One command family of the shell (src/NAME, with its line in
# src/main/families.def). SOURCES make the library kolva_NAME, linked with
# LIBS; a family whose library is made otherwise names it with LIBRARY. The
# shell links every family's library.
#
# UNIT_TESTS: one test binary per file, tier unit, against the library alone.
# SHELL_TESTS: one test binary per file, tier webview, that runs the commands
# through the real dispatcher (tests/support/shell_host.hpp) in the build of
# PANEL ("https://app.kolva.io/app/PANEL?standalone=1").
function(kolva_family name)
  cmake_parse_arguments(F "" "LIBRARY;PANEL" "SOURCES;LIBS;UNIT_TESTS;SHELL_TESTS" ${ARGN})
  if(F_SOURCES)
    set(lib kolva_${name})
    add_library(${lib} STATIC ${F_SOURCES})
    target_link_libraries(${lib} PUBLIC kolva_common ${F_LIBS})
  else()
    set(lib ${F_LIBRARY})
  endif()
  set_property(GLOBAL APPEND PROPERTY KOLVA_FAMILY_LIBS ${lib})

  foreach(src ${F_UNIT_TESTS})
    get_filename_component(stem ${src} NAME_WE)
    kolva_test(${name}_${stem} unit ${src} LIBS ${lib})
  endforeach()
  foreach(src ${F_SHELL_TESTS})
    get_filename_component(stem ${src} NAME_WE)
    if(F_PANEL)
      kolva_test(${name}_${stem} webview ${src} LIBS kolva_test_support PANEL ${F_PANEL})
    else()
      kolva_test(${name}_${stem} webview ${src} LIBS kolva_test_support)
    endif()
  endforeach()
endfunction()
