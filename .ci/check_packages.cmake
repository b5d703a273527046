# Fails when the README's install line and CI's package list (.ci/packages.txt) name different packages.
#
#   cmake -D README=README.md -D PACKAGES=.ci/packages.txt -P .ci/check_packages.cmake
cmake_minimum_required(VERSION 3.25)

# The README's one line that runs apt-get install; its packages are the words after "-y".
file(STRINGS "${README}" install_lines REGEX "apt-get install -y ")
list(LENGTH install_lines count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "${README} has ${count} lines with 'apt-get install -y', not one")
endif()
string(REGEX REPLACE ".*apt-get install -y " "" readme "${install_lines}")
separate_arguments(readme UNIX_COMMAND "${readme}")

# The package list: words, with comments from '#' to the end of a line.
file(STRINGS "${PACKAGES}" lines)
set(ci "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "#.*" "" line "${line}")
  separate_arguments(words UNIX_COMMAND "${line}")
  list(APPEND ci ${words})
endforeach()

if(NOT readme OR NOT ci)
  message(FATAL_ERROR "no packages found in ${README} or in ${PACKAGES}")
endif()
set(problems "")
set(readme_only ${readme})
list(REMOVE_ITEM readme_only ${ci})
set(ci_only ${ci})
list(REMOVE_ITEM ci_only ${readme})
if(readme_only)
  list(JOIN readme_only " " readme_only)
  string(APPEND problems "\n  only in ${README}: ${readme_only}")
endif()
if(ci_only)
  list(JOIN ci_only " " ci_only)
  string(APPEND problems "\n  only in ${PACKAGES}: ${ci_only}")
endif()
if(problems)
  message(FATAL_ERROR "The README's install line and CI's package list differ:${problems}\n"
                      "Add or remove a package in both.")
endif()
list(LENGTH ci count)
message(STATUS "The README's install line and ${PACKAGES} name the same ${count} packages")
