# The test suite's GoogleTest and the helpers that every folder's tests use. Included from the root
# before any folder, so that no folder depends on the order in which the root adds the others; the
# targets these name are made in testing/ (CMakeLists.txt) and are looked up only when the build is
# generated.

# A cross build has no GoogleTest for its target installed, so it builds one from sources.
set(ZORV_SKIV_GOOGLETEST_SOURCES "" CACHE PATH "GoogleTest sources to build instead of the installed GoogleTest")
if(ZORV_SKIV_GOOGLETEST_SOURCES)
  set(BUILD_GMOCK OFF)
  set(INSTALL_GTEST OFF)
  add_subdirectory("${ZORV_SKIV_GOOGLETEST_SOURCES}" "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL)
  set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)  # not our code
else()
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    message(FATAL_ERROR "The tests need GoogleTest, which was not found. On Debian and Ubuntu, as root: "
                        "apt-get install libgtest-dev libgmock-dev")
  endif()
endif()
include(GoogleTest)

# What every target that uses the precompiled GoogleTest header compiles with (see
# zorv_skiv_precompile_gtest): the -pthread of GStreamer's targets, on the platforms that have it; and
# with gcc, no variable tracking, which takes a third of an optimised test file's compile for where
# the debugger finds a local that the optimiser moved. The code is the same without it.
set(ZORV_SKIV_TEST_COMPILE_OPTIONS "")
if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  list(APPEND ZORV_SKIV_TEST_COMPILE_OPTIONS -pthread)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND ZORV_SKIV_TEST_COMPILE_OPTIONS -fno-var-tracking)
endif()

set(ZORV_SKIV_TESTING_DIR "${CMAKE_CURRENT_LIST_DIR}")

# Tests side by side. A test program that links the library's objects gives each of its processes a
# log directory of its own (support/OwnLogDirectory.cpp). Every other test that runs the shared library
# runs its test copy, zorv_skiv_plugin_manager_testing: the same objects, file name and SONAME, which
# logs into the directory that ZORV_SKIV_TEST_LOG_DIR names (library/TestLogDirectory.cpp). A module
# that needs the library by its SONAME binds that copy once a host has loaded it. Only the few tests of
# the compiled-in directory itself take this lock, and on Windows the tests of the shared library too,
# which there keep to that directory.
set(ZORV_SKIV_LOG_LOCK RESOURCE_LOCK zorv_skiv_log_directory)
set(ZORV_SKIV_TEST_LIBRARY "$<TARGET_FILE:zorv_skiv_plugin_manager_testing>")
set(ZORV_SKIV_CHECKED_TEST_LIBRARY "$<TARGET_FILE:zorv_skiv_plugin_manager_checked_testing>")

# The log directory of one test, in the binary directory of the folder that adds it, by the test's name.
# What a test program runs or loads, built before the program is linked: unlike add_dependencies, this
# leaves the program's objects free to compile while those are still being built.
#   zorv_skiv_runs(<program> <target>...)
function(zorv_skiv_runs program)
  foreach(target IN LISTS ARGN)
    set_property(TARGET ${program} APPEND PROPERTY LINK_DEPENDS "$<TARGET_FILE:${target}>")
  endforeach()
endfunction()

function(zorv_skiv_test_log_dir out name)
  set(${out} "${CMAKE_CURRENT_BINARY_DIR}/logs/${name}/pluginlog/" PARENT_SCOPE)
endfunction()

# Has each test named log into a directory of its own through the test copy of the library.
function(zorv_skiv_own_log_dir)
  foreach(name IN LISTS ARGN)
    if(WIN32)
      set_tests_properties(${name} PROPERTIES ${ZORV_SKIV_LOG_LOCK})
    else()
      zorv_skiv_test_log_dir(dir ${name})
      set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "ZORV_SKIV_TEST_LOG_DIR=${dir}")
    endif()
  endforeach()
endfunction()

# The arguments that have an example host of this build load the test copy and count the records of
# the test's own directory, in out; empty on Windows, where the hosts keep their defaults.
function(zorv_skiv_host_test_arguments out name)
  set(${out} "" PARENT_SCOPE)
  if(NOT WIN32)
    zorv_skiv_test_log_dir(dir ${name})
    set(${out} --library "${ZORV_SKIV_TEST_LIBRARY}" --log-dir "${dir}" PARENT_SCOPE)
  endif()
endfunction()

# Adds a test that runs a program of this build and checks its exit status, and what it writes:
#   zorv_skiv_add_command_test(<name> [HOST] STATUS <n> [STDOUT <regex>] [STDERR <regex>]
#                              COMMAND <target> [args...])
# HOST: the program is an example host, which loads the library's test copy and logs into the test's
# own directory (the arguments of zorv_skiv_host_test_arguments come first).
function(zorv_skiv_add_command_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "HOST" "STATUS;STDOUT;STDERR" "COMMAND")
  list(POP_FRONT arg_COMMAND program)
  set(checks "-DSTATUS=${arg_STATUS}")
  foreach(stream IN ITEMS STDOUT STDERR)
    if(DEFINED arg_${stream})
      string(REPLACE ";" "\\;" pattern "${arg_${stream}}")  # one argument, whatever it holds
      list(APPEND checks "-D${stream}=${pattern}")
    endif()
  endforeach()
  set(host_arguments "")
  if(arg_HOST)
    zorv_skiv_host_test_arguments(host_arguments ${name})
  endif()
  add_test(NAME ${name}
    COMMAND "${CMAKE_COMMAND}" ${checks} -P "${ZORV_SKIV_TESTING_DIR}/check_command.cmake" --
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${program}> ${host_arguments} ${arg_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS integration)
  zorv_skiv_own_log_dir(${name})
  if(WIN32)
    # Wine's PATH, so that the template's module finds the library's DLL as an installed host would.
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "WINEPATH=Z:$<TARGET_FILE_DIR:zorv_skiv_plugin_manager>")
  endif()
endfunction()

# The objects of a test module source (see modules/ModuleFault.h), compiled once for all the modules
# made of it. AS_AUTHOR: without this build's sanitizers, as an author builds a module, so that they do
# not end its faults before the tool under test sees them.
#   zorv_skiv_add_module_objects(<name> <source> [AS_AUTHOR])
function(zorv_skiv_add_module_objects name source)
  cmake_parse_arguments(PARSE_ARGV 2 arg "AS_AUTHOR" "" "")
  add_library(${name} OBJECT ${source})
  target_include_directories(${name} PUBLIC "${ZORV_SKIV_TESTING_DIR}/modules" "${PROJECT_SOURCE_DIR}/include")
  target_compile_features(${name} PUBLIC cxx_std_17)
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(${name} PRIVATE zorv_skiv_warnings)
  if(arg_AS_AUTHOR)
    target_compile_options(${name} PUBLIC $<$<CXX_COMPILER_ID:GNU,Clang>:-fno-sanitize=all>)
  endif()
endfunction()

# The test module zorv_skiv_module_<fault>: the objects given, and a one-line file of its own that
# names its fault, <fault> with spaces for underscores, which is also its plugin's declared name. The
# sources given after the objects hold what only this module has.
#   zorv_skiv_add_fault_module(<fault> <objects> [sources...])
function(zorv_skiv_add_fault_module fault objects)
  set(module zorv_skiv_module_${fault})
  string(REPLACE "_" " " name "${fault}")
  set(source "${CMAKE_CURRENT_BINARY_DIR}/faults/${fault}.cpp")
  file(CONFIGURE OUTPUT "${source}" CONTENT "extern const char kZorvSkivModuleFault[] = \"${name}\";\n")
  add_library(${module} MODULE "${source}" ${ARGN})
  set_target_properties(${module} PROPERTIES CXX_VISIBILITY_PRESET hidden)
  target_link_libraries(${module} PRIVATE ${objects} zorv_skiv_warnings)
endfunction()

# The plugin modules that no host may use, for the tests of zorv-skiv-inspect and of the hosts.
#   zorv_skiv_add_bad_module_tests(<prefix> [HOST] STATUS <n> [STDOUT <regex>] COMMAND <target> [args...])
# adds one test per bad module, <prefix>.<case>, that runs the target with its arguments and then the
# module's path, and expects the status and one line on stderr: the path, then the reason of the row.
# HOST as for zorv_skiv_add_command_test.
function(zorv_skiv_add_bad_module_tests prefix)
  cmake_parse_arguments(PARSE_ARGV 1 arg "HOST" "STATUS;STDOUT" "COMMAND")
  set(dir "${ZORV_SKIV_TESTING_DIR}/modules")
  # The test's name, the path to give, the reason (a regular expression). The modules are targets of
  # testing/modules/.
  set(rows
    missing_file "${dir}/absent.so" "no such file"
    directory "${dir}" "not a file"
    text_file "${dir}/FaultyModule.cpp" "not a shared object"
    no_entry $<TARGET_FILE:zorv_skiv_module_no_entry> "exports no getZorvRtcPluginModule"
    null_declaration $<TARGET_FILE:zorv_skiv_module_null_declaration> "getZorvRtcPluginModule returned null"
    entry_throws $<TARGET_FILE:zorv_skiv_module_entry_throws> "getZorvRtcPluginModule threw"
    other_version $<TARGET_FILE:zorv_skiv_module_other_version> "declares module version 2, not 1"
    no_name $<TARGET_FILE:zorv_skiv_module_no_name> "declares no plugin name"
    no_factory $<TARGET_FILE:zorv_skiv_module_no_factory> "declares no factory"
    factory_makes_none $<TARGET_FILE:zorv_skiv_module_factory_makes_none>
      "the factory of 'factory makes none' returned no plugin"
    wrong_cast $<TARGET_FILE:zorv_skiv_module_wrong_cast>
      "queryInterface answers for the capture handler with the plugin's own pointer"
    shared_handler $<TARGET_FILE:zorv_skiv_module_shared_handler>
      "queryInterface answers for the render handler with the capture handler's pointer"
    factory_throws $<TARGET_FILE:zorv_skiv_module_factory_throws>
      "the plugin's factory threw std::runtime_error: no camera"
    factory_out_of_memory $<TARGET_FILE:zorv_skiv_module_factory_out_of_memory>
      "the plugin's factory threw std::bad_alloc: std::bad_alloc"
    query_throws $<TARGET_FILE:zorv_skiv_module_query_throws> "the plugin's queryInterface threw an exception of type int"
    query_out_of_memory $<TARGET_FILE:zorv_skiv_module_query_out_of_memory>
      "the plugin's queryInterface threw std::bad_alloc: std::bad_alloc")
  set(stdout_check)
  if(DEFINED arg_STDOUT)
    set(stdout_check STDOUT "${arg_STDOUT}")
  endif()
  set(host)
  if(arg_HOST)
    set(host HOST)
  endif()
  while(rows)
    list(POP_FRONT rows case path reason)
    zorv_skiv_add_command_test(${prefix}.${case} ${host} STATUS ${arg_STATUS} ${stdout_check}
      STDERR "^[^\n]+: ${reason}[^\n]*\n$" COMMAND ${arg_COMMAND} "${path}")
  endwhile()
endfunction()

# A test program that loads the shared library's test copy at run time, as a host does, and does not
# link it; the copy's path is kHostTestLibrary (support/HostTestLibrary.h). Each of its processes logs
# into a directory of its own, which it hands to the copy through ZORV_SKIV_TEST_LOG_DIR before it loads
# it. A second program, <name>_checked, runs the same tests against the checked library's test copy:
# they are named checked.<test> and labelled checked. The two share the objects of the sources; each
# has a one-line file of its own that names its library.
function(zorv_skiv_add_host_test name)
  set(lock "")
  if(WIN32)
    set(lock ${ZORV_SKIV_LOG_LOCK})
  endif()
  add_library(${name}_objects OBJECT ${ARGN})
  target_link_libraries(${name}_objects PUBLIC zorv_skiv_test_support GTest::gtest_main ${CMAKE_DL_LIBS}
    PRIVATE zorv_skiv_warnings)
  foreach(variant IN ITEMS production checked)
    set(program ${name})
    set(copy zorv_skiv_plugin_manager_testing)
    set(discovery PROPERTIES LABELS integration ${lock})
    if(variant STREQUAL "checked")
      set(program ${name}_checked)
      set(copy zorv_skiv_plugin_manager_checked_testing)
      set(discovery TEST_PREFIX checked. PROPERTIES LABELS checked ${lock})
    endif()
    set(library_file "${CMAKE_CURRENT_BINARY_DIR}/${program}_library.cpp")
    file(GENERATE OUTPUT "${library_file}"
      CONTENT "extern const char kHostTestLibrary[] = R\"zorv($<TARGET_FILE:${copy}>)zorv\";\n")
    add_executable(${program} "${library_file}")
    # An object library's objects reach only the targets that link it directly: each program links the
    # log directory's objects itself.
    target_link_libraries(${program} PRIVATE ${name}_objects zorv_skiv_test_host_log_directory zorv_skiv_warnings)
    zorv_skiv_runs(${program} ${copy})
    gtest_discover_tests(${program} DISCOVERY_TIMEOUT 60 ${discovery})
  endforeach()
endfunction()

# Has every target below dir that compiles against GoogleTest, directly or through a library it links,
# reuse the precompiled GoogleTest header of zorv_skiv_gtest_header. Called once all folders are added.
# A precompiled header serves only a compile with the options it was made with: every such target
# compiles with ZORV_SKIV_TEST_COMPILE_OPTIONS, as the header does. With ccache, they compile with the
# sloppiness that lets it cache a compile that uses a precompiled header.
function(zorv_skiv_precompile_gtest dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  set(launcher ${CMAKE_CXX_COMPILER_LAUNCHER})
  list(POP_FRONT launcher first)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT target STREQUAL "zorv_skiv_gtest_header" AND type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|OBJECT_LIBRARY)$")
      _zorv_skiv_links_gtest(uses ${target})
      if(uses)
        target_precompile_headers(${target} REUSE_FROM zorv_skiv_gtest_header)
        target_compile_options(${target} PRIVATE ${ZORV_SKIV_TEST_COMPILE_OPTIONS})
        if(first MATCHES "(^|/)ccache(\\.exe)?$")
          set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
            "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros;${CMAKE_CXX_COMPILER_LAUNCHER}")
        endif()
      endif()
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    zorv_skiv_precompile_gtest("${subdirectory}")
  endforeach()
endfunction()

# Whether target links GoogleTest, or a target of this build that does, in out; remembered per target.
function(_zorv_skiv_links_gtest out target)
  get_property(known GLOBAL PROPERTY _zorv_skiv_links_gtest_${target} SET)
  if(NOT known)
    set(uses FALSE)
    get_target_property(type ${target} TYPE)
    set(properties INTERFACE_LINK_LIBRARIES)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND properties LINK_LIBRARIES)
    endif()
    foreach(property IN LISTS properties)
      get_target_property(libraries ${target} ${property})
      foreach(library IN LISTS libraries)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" library "${library}")
        if(library MATCHES "^(GTest::gtest|GTest::gtest_main|gtest|gtest_main)$")
          set(uses TRUE)
        elseif(TARGET "${library}" AND NOT library STREQUAL target)
          get_target_property(imported "${library}" IMPORTED)
          if(NOT imported)
            get_target_property(aliased "${library}" ALIASED_TARGET)
            if(aliased)
              set(library ${aliased})
            endif()
            _zorv_skiv_links_gtest(through "${library}")
            if(through)
              set(uses TRUE)
            endif()
          endif()
        endif()
      endforeach()
    endforeach()
    set_property(GLOBAL PROPERTY _zorv_skiv_links_gtest_${target} ${uses})
  endif()
  get_property(uses GLOBAL PROPERTY _zorv_skiv_links_gtest_${target})
  set(${out} ${uses} PARENT_SCOPE)
endfunction()
