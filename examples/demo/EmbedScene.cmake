# Writes a C++ source that holds the text of a scene file, so that the demo carries its
# built-in scene wherever the program is copied.
#   INPUT   the scene file
#   OUTPUT  the source to write
file(READ "${INPUT}" text)
string(FIND "${text}" ")tvkscene\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the delimiter of the raw string literal")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT} by EmbedScene.cmake; do not edit.\n"
  "#include \"SceneFile.h\"\n\n"
  "const char* demo::builtInSceneText()\n{\n    return R\"tvkscene(${text})tvkscene\";\n}\n")
execute_process(COMMAND "${CMAKE_COMMAND}" -E copy_if_different "${OUTPUT}.tmp" "${OUTPUT}")
file(REMOVE "${OUTPUT}.tmp")
