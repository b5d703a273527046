# Builds the library with fixed flags (abi/CMakeLists.txt), dumps its ABI with abidw and compares the
# dump with the recorded baseline in abi/ through abidiff. Fails on any difference, compatible or not.
#
#   cmake -P abi/check.cmake               check
#   cmake -D REFRESH=ON -P abi/check.cmake  record the current ABI as the new baseline, on purpose
#
# Optional: -D BUILD_DIR=<dir> (default build/abi), -D GENERATOR=<CMake generator>,
# -D SOURCE_DIR=<tree to build> and -D BASELINE_DIR=<folder of the baselines> (both default to this
# tree), -D ALLOW_SKIP=ON to pass with "ABI check skipped: <reason>" where the check cannot run.
cmake_minimum_required(VERSION 3.25)

get_filename_component(abi_dir "${CMAKE_CURRENT_LIST_DIR}" ABSOLUTE)
if(NOT SOURCE_DIR)
  get_filename_component(SOURCE_DIR "${abi_dir}/.." ABSOLUTE)
endif()
if(NOT BASELINE_DIR)
  set(BASELINE_DIR "${abi_dir}")
endif()
if(NOT BUILD_DIR)
  set(BUILD_DIR "${SOURCE_DIR}/build/abi")
endif()
set(refresh_command "cmake -D REFRESH=ON -P abi/check.cmake")

function(cannot_run reason)
  if(ALLOW_SKIP)
    message(STATUS "ABI check skipped: ${reason}")
    return()
  endif()
  message(FATAL_ERROR "ABI check cannot run: ${reason}")
endfunction()

# The tools, and the compiler that the baseline was recorded with.
find_program(ABIDW abidw)
find_program(ABIDIFF abidiff)
if(NOT ABIDW OR NOT ABIDIFF)
  cannot_run("abigail-tools is not installed (no abidw or abidiff on PATH)")
  return()
endif()
find_program(GXX g++)
find_program(GCC gcc)
if(NOT GXX OR NOT GCC)
  cannot_run("the baseline comes from a GCC build, and gcc or g++ is not on PATH")
  return()
endif()

set(generator_option "")
if(GENERATOR)
  set(generator_option -G "${GENERATOR}")
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}/abi" -B "${BUILD_DIR}" ${generator_option}
          "-DCMAKE_C_COMPILER=${GCC}" "-DCMAKE_CXX_COMPILER=${GXX}"
  OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ABI check: configuring ${BUILD_DIR} failed:\n${log}")
endif()
include("${BUILD_DIR}/abi-build.cmake")
if(NOT abi_compiler_id STREQUAL "GNU" OR NOT abi_platform STREQUAL "Linux x86_64")
  cannot_run("the baseline is x86_64 Linux with GCC; this is ${abi_platform} with ${abi_compiler}")
  return()
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --parallel 4
          --target zorv_skiv_plugin_manager zorv_skiv_frame_handler_probe zorv_skiv_module_contract_probe
  OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ABI check: building in ${BUILD_DIR} failed:\n${log}")
endif()

# What a dump holds: the exported functions and every type that they reach, as declared in the public
# headers. Paths, source lines, parameter names and the DT_NEEDED list are left out: they are no part
# of the binary interface, and without them a comment or a checkout elsewhere gives the same dump.
set(abidw_options
  --headers-dir "${SOURCE_DIR}/include/zorv_skiv" --drop-private-types --exported-interfaces-only
  --no-corpus-path --no-comp-dir-path --no-show-locs --no-parameter-names --no-elf-needed
  --type-id-style hash)

# abidiff's default report hides a change that reaches a type only through another changed one (a
# parameter type of a plugin operation, for instance), and --redundant makes each report long; the
# harmless changes it shows only on request. So each pair is compared in three steps, and the first
# step that finds a difference reports it.
set(abidiff_steps "" "--redundant" "--redundant --harmless")

get_filename_component(baseline_parent "${BASELINE_DIR}" DIRECTORY)
set(failed "")
foreach(dump libzorv_skiv_plugin_manager frame_handlers module_contracts)
  if(dump STREQUAL "frame_handlers")
    set(binary "${abi_probe}")
  elseif(dump STREQUAL "module_contracts")
    set(binary "${abi_module_probe}")
  else()
    set(binary "${abi_library}")
  endif()
  set(current "${BUILD_DIR}/${dump}.abi")
  set(baseline "${BASELINE_DIR}/${dump}.abi")
  file(RELATIVE_PATH shown "${baseline_parent}" "${baseline}")
  execute_process(COMMAND "${ABIDW}" ${abidw_options} --out-file "${current}" "${binary}"
    OUTPUT_VARIABLE log ERROR_VARIABLE log RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "ABI check: abidw failed on ${binary}:\n${log}")
  endif()
  if(NOT EXISTS "${baseline}")
    if(REFRESH)
      file(COPY_FILE "${current}" "${baseline}")
      message(STATUS "ABI check: recorded ${shown} (new)")
      continue()
    endif()
    message(FATAL_ERROR "ABI check: no baseline ${shown}; record one with: ${refresh_command}")
  endif()

  set(report "")
  set(status 0)
  foreach(step IN LISTS abidiff_steps)
    separate_arguments(step_options UNIX_COMMAND "${step}")
    execute_process(COMMAND "${ABIDIFF}" ${step_options} "${baseline}" "${current}"
      OUTPUT_VARIABLE report ERROR_VARIABLE report RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      break()
    endif()
  endforeach()
  string(STRIP "abidiff ${step}" command)
  # abidiff's status is a bit set: 1 error, 2 usage error, 4 ABI change, 8 incompatible ABI change.
  if(status EQUAL 0)
    if(REFRESH)
      # The same ABI, perhaps written differently (a typedef for the same type): keep the dump as it is now.
      file(COPY_FILE "${current}" "${baseline}")
      message(STATUS "ABI check: recorded ${shown}, no ABI change")
    else()
      message(STATUS "ABI check: ${dump} matches ${shown}")
    endif()
    continue()
  elseif(NOT status MATCHES "^[0-9]+$" OR status LESS 4 OR status GREATER 15)
    message(FATAL_ERROR "ABI check: abidiff failed (${status}) on ${shown}:\n${report}")
  elseif(status GREATER_EQUAL 8)
    set(verdict "an INCOMPATIBLE change")
  else()
    set(verdict "a change")
  endif()
  if(REFRESH)
    file(COPY_FILE "${current}" "${baseline}")
    message(STATUS "ABI check: recorded ${shown}, which accepts ${verdict} (${command}):\n${report}")
  else()
    message("ABI check: ${dump} has ${verdict} against ${shown} (${command}):\n${report}")
    list(APPEND failed "${shown}")
  endif()
endforeach()

if(failed)
  list(JOIN failed ", " failed)
  message(FATAL_ERROR "ABI check failed against ${failed}. If the change is meant, decide whether it "
                      "needs a new SONAME (see the README's ABI policy), then record it with: ${refresh_command}")
endif()
