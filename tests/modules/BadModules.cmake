# The plugin modules that no host may use, for the tests of zorv-skiv-inspect and of the hosts.
#   zorv_skiv_add_bad_module_tests(<prefix> STATUS <n> [STDOUT <regex>] COMMAND <target> [args...])
# adds one test per bad module, <prefix>.<case>, that runs the target with its arguments and then the
# module's path, and expects the status and one line on stderr: the path, then the reason of the row.
function(zorv_skiv_add_bad_module_tests prefix)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "STATUS;STDOUT" "COMMAND")
  set(dir "${CMAKE_CURRENT_FUNCTION_LIST_DIR}")
  # The test's name, the path to give, the reason. The modules are targets of tests/modules/.
  set(rows
    missing_file "${dir}/absent.so" "no such file"
    directory "${dir}" "not a file"
    text_file "${dir}/FaultyModule.cpp" "not a shared object"
    no_entry $<TARGET_FILE:zorv_skiv_module_no_entry> "exports no getZorvRtcPluginModule"
    null_declaration $<TARGET_FILE:zorv_skiv_module_null_declaration> "getZorvRtcPluginModule returned null"
    other_version $<TARGET_FILE:zorv_skiv_module_other_version> "declares module version 2, not 1"
    no_name $<TARGET_FILE:zorv_skiv_module_no_name> "declares no plugin name"
    no_factory $<TARGET_FILE:zorv_skiv_module_no_factory> "declares no factory"
    factory_makes_none $<TARGET_FILE:zorv_skiv_module_factory_makes_none>
      "the factory of 'factory makes none' returned no plugin"
    wrong_cast $<TARGET_FILE:zorv_skiv_module_wrong_cast>
      "queryInterface answers for the capture handler with the plugin's own pointer"
    shared_handler $<TARGET_FILE:zorv_skiv_module_shared_handler>
      "queryInterface answers for the render handler with the capture handler's pointer")
  set(stdout_check)
  if(DEFINED arg_STDOUT)
    set(stdout_check STDOUT "${arg_STDOUT}")
  endif()
  while(rows)
    list(POP_FRONT rows case path reason)
    zorv_skiv_add_command_test(${prefix}.${case} STATUS ${arg_STATUS} ${stdout_check}
      STDERR "^[^\n]+: ${reason}[^\n]*\n$" COMMAND ${arg_COMMAND} "${path}")
  endwhile()
endfunction()
