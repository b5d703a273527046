# Runs the reference's doxygen configuration over a copy of the public headers with one more header that
# declares a function and a class without documentation, and fails unless doxygen fails naming both.
# Arguments: -DDOXYGEN=<program> -DDOXYFILE=<generated Doxyfile> -DHEADERS=<include/zorv_skiv> -DWORK=<dir>
file(REMOVE_RECURSE "${WORK}")
file(COPY "${HEADERS}/" DESTINATION "${WORK}/include/zorv_skiv")
file(WRITE "${WORK}/include/zorv_skiv/ZorvSkivUndocumented.h" [=[
/// \file
/// A header whose two names lack their documentation.
namespace zorv {
namespace skiv {
int undocumentedFunction();
class UndocumentedClass {
 public:
  virtual ~UndocumentedClass() {}
};
}  // namespace skiv
}  // namespace zorv
]=])
file(WRITE "${WORK}/Doxyfile" "@INCLUDE = \"${DOXYFILE}\"
INPUT = \"${WORK}/include/zorv_skiv\"
OUTPUT_DIRECTORY = \"${WORK}/out\"
USE_MDFILE_AS_MAINPAGE =
")
execute_process(COMMAND "${DOXYGEN}" "${WORK}/Doxyfile" WORKING_DIRECTORY "${WORK}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(status EQUAL 0)
  message(FATAL_ERROR "doxygen passed headers with undocumented names:\n${output}")
endif()
foreach(name IN ITEMS undocumentedFunction UndocumentedClass)
  if(NOT output MATCHES "${name}[^\n]*is not documented")
    message(FATAL_ERROR "doxygen failed without naming ${name} as undocumented:\n${output}")
  endif()
endforeach()
message(STATUS "doxygen refuses undocumented names")
