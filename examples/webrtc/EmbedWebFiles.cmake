# Writes OUTPUT, a C++ source that holds the page's files as WebFile entries. Run as
# cmake -DSOURCE=web-dir -DOUTPUT=file.cpp -DFILES=... -P EmbedWebFiles.cmake, where FILES holds
# "request-path=file=type" items separated by "|".
string(REPLACE "|" ";" FILES "${FILES}")
set(entries "")
set(arrays "")
set(index 0)
foreach(item IN LISTS FILES)
  string(REPLACE "=" ";" parts "${item}")
  list(GET parts 0 path)
  list(GET parts 1 name)
  list(GET parts 2 type)
  file(READ "${SOURCE}/${name}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char kFile${index}[] = {${bytes}0};\n")
  string(APPEND entries "    {\"${path}\", \"${type}\", kFile${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Made by EmbedWebFiles.cmake from ${SOURCE}.\n#include \"WebSignal.h\"\n\n"
  "namespace zorv::skiv::examples {\nnamespace {\n${arrays}}  // namespace\n\n"
  "const WebFile kWebFiles[] = {\n${entries}};\nconst std::size_t kWebFileCount = ${index};\n\n"
  "}  // namespace zorv::skiv::examples\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
