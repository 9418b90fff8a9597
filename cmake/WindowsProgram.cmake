# The Windows program folder: wendral.exe (a windows-subsystem program) beside config.json and
# assets/ as on Linux, with Tcl's and Tk's script libraries in lib/ next to the program folder,
# where a static Tcl looks for them (<program folder>/../lib/tcl8.6).
set_target_properties(wendral PROPERTIES WIN32_EXECUTABLE ON)

set(WENDRAL_TCL_SCRIPTS_DIR ${CMAKE_BINARY_DIR}/lib)
add_custom_command(
  OUTPUT ${WENDRAL_TCL_SCRIPTS_DIR}/tcl8.6/init.tcl ${WENDRAL_TCL_SCRIPTS_DIR}/tk8.6/tk.tcl
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${WENDRAL_WINDOWS_DEPS}/lib/tcl8.6
          ${WENDRAL_TCL_SCRIPTS_DIR}/tcl8.6
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${WENDRAL_WINDOWS_DEPS}/lib/tk8.6
          ${WENDRAL_TCL_SCRIPTS_DIR}/tk8.6
  DEPENDS ${WENDRAL_WINDOWS_DEPS}/lib/tcl8.6/init.tcl ${WENDRAL_WINDOWS_DEPS}/lib/tk8.6/tk.tcl
  COMMENT "Copying the Tcl and Tk script libraries"
  VERBATIM)
add_custom_target(wendral_tcl_scripts ALL
  DEPENDS ${WENDRAL_TCL_SCRIPTS_DIR}/tcl8.6/init.tcl ${WENDRAL_TCL_SCRIPTS_DIR}/tk8.6/tk.tcl)
add_dependencies(wendral wendral_tcl_scripts)

# The account's profile folder (core/os_calls.cpp) comes from the user-environment library.
target_link_libraries(wendral_core PUBLIC userenv)
# The user's proxy settings (platform/windows/system_proxy.cpp) come from WinHTTP.
target_link_libraries(wendral_platform PUBLIC winhttp)
