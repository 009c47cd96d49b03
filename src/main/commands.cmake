# kolva_shell_commands: the shell's own command bodies (self-update, speech,
# window commands), included by this folder's CMakeLists.txt.
add_library(kolva_shell_commands STATIC
  ${CMAKE_CURRENT_LIST_DIR}/update.cpp
  ${CMAKE_CURRENT_LIST_DIR}/speech.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_commands.cpp)
target_link_libraries(kolva_shell_commands PUBLIC kolva_common PRIVATE kolva_page_scripts shared_signin PkgConfig::GLIB)
