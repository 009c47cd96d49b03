# The built-in start address that an executable is built for.
set(KOLVA_PRODUCT_ADDRESS "https://app.kolva.io/app/photogrammetry?standalone=1&sv=1.0.0.61")

# kolva_builtin_address(TARGET [PANEL name])
# Links the definition of kolva::config::kBuiltinStartAddress into TARGET:
# the product's address, or with PANEL the address of that panel's build
# ("https://app.kolva.io/app/<name>?standalone=1"), so that tests can run a
# family's commands as its own panel's build would.
function(kolva_builtin_address target)
  cmake_parse_arguments(A "" "PANEL" "" ${ARGN})
  if(A_PANEL)
    set(KOLVA_ADDRESS "https://app.kolva.io/app/${A_PANEL}?standalone=1")
    set(tag ${A_PANEL})
  else()
    set(KOLVA_ADDRESS "${KOLVA_PRODUCT_ADDRESS}")
    set(tag product)
  endif()
  # One object per address, compiled once for every executable that takes it.
  set(lib kolva_address_${tag})
  if(NOT TARGET ${lib})
    set(out ${PROJECT_BINARY_DIR}/builtin_address/${tag}.cpp)
    configure_file(${PROJECT_SOURCE_DIR}/config/builtin_address.cpp.in ${out} @ONLY)
    add_library(${lib} OBJECT ${out})
    target_link_libraries(${lib} PUBLIC kolva_config_headers)
  endif()
  target_link_libraries(${target} PRIVATE ${lib})
endfunction()
