# Installs the build tree TVK_BUILD_DIR into a fresh prefix below TVK_WORK_DIR, then builds
# and runs the consumer project TVK_CONSUMER_DIR against it, once through find_package()
# and once through pkg-config.
file(REMOVE_RECURSE "${TVK_WORK_DIR}")
set(prefix "${TVK_WORK_DIR}/prefix")

function(run_checked)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Command failed (${result}): ${ARGN}\n${output}")
  endif()
endfunction()

run_checked(${CMAKE_COMMAND} --install "${TVK_BUILD_DIR}" --prefix "${prefix}")

set(flags "")
if(TVK_SANITIZE)
  set(flags "-fsanitize=address,undefined")
elseif(TVK_SANITIZE_THREAD)
  set(flags "-fsanitize=thread")
endif()

# find_package()
run_checked(${CMAKE_COMMAND} -S "${TVK_CONSUMER_DIR}" -B "${TVK_WORK_DIR}/cmake-build"
  "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_CXX_FLAGS=${flags}" "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
run_checked(${CMAKE_COMMAND} --build "${TVK_WORK_DIR}/cmake-build")
run_checked("${TVK_WORK_DIR}/cmake-build/consumer")

# pkg-config: the ensemble library's file requires the physics library's.
file(GLOB_RECURSE pc_files "${prefix}/*/TolvekEnsemble.pc")
list(GET pc_files 0 pc_file)
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
get_filename_component(lib_dir "${pc_dir}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
execute_process(COMMAND pkg-config --cflags --libs TolvekEnsemble
  OUTPUT_VARIABLE pc_flags RESULT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "pkg-config does not find TolvekEnsemble")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(extra UNIX_COMMAND "${flags}")
run_checked(c++ ${extra} "${TVK_CONSUMER_DIR}/main.cpp" -o "${TVK_WORK_DIR}/pkg-consumer"
  ${pc_flags} "-Wl,-rpath,${lib_dir}")
run_checked("${TVK_WORK_DIR}/pkg-consumer")
