# Writes a C++ source whose function returns the text of a file, so that the demo carries it
# wherever the program is copied (the built-in scene, the picture's page and loader).
#   INPUT     the file
#   OUTPUT    the source to write
#   FUNCTION  the function's name in namespace demo
file(READ "${INPUT}" text)
string(FIND "${text}" ")tvktext\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the delimiter of the raw string literal")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} by EmbedText.cmake; do not edit.\n"
  "namespace demo {\n\nconst char* ${FUNCTION}();\n\nconst char* ${FUNCTION}()\n{\n"
  "    return R\"tvktext(${text})tvktext\";\n}\n\n} // namespace demo\n")
execute_process(COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${OUTPUT}.tmp" "${OUTPUT}")
file(REMOVE "${OUTPUT}.tmp")
