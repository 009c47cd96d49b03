# kolva_embed_text(OUT_CPP NAMESPACE FUNCTION INPUT): generates OUT_CPP that
# defines `std::string_view NAMESPACE::FUNCTION()` returning INPUT's bytes.
function(kolva_embed_text out_cpp ns func input)
  add_custom_command(
    OUTPUT ${out_cpp}
    COMMAND ${CMAKE_COMMAND} -DIN=${input} -DOUT=${out_cpp} -DNS=${ns} -DFUNC=${func}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_run.cmake
    DEPENDS ${input} ${PROJECT_SOURCE_DIR}/cmake/embed_run.cmake
    COMMENT "Embedding ${input}")
endfunction()
