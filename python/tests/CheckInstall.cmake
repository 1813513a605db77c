# Installs the build tree into a temporary prefix and imports tolvek from there with a
# clean environment: the installed module must find its libraries by itself, and the
# package carries its stubs and the 3D picture's page and loader.
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${WORK_DIR}"
                OUTPUT_QUIET RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed")
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env --unset=LD_LIBRARY_PATH "PYTHONPATH=${WORK_DIR}/${SITE_DIR}"
          "${PYTHON}" -c
          "import pathlib, tolvek; w = tolvek.World(); w.add_particle(0.1); w.step(0.01); assert tolvek.Ensemble(w, members=8, steps=2).run().members == 8; assert tolvek.__file__.startswith('${WORK_DIR}'), tolvek.__file__; p = pathlib.Path(tolvek.__file__).parent; assert all((p / f).is_file() for f in ('_core.pyi', 'py.typed', 'plot.py', 'picture/picture.js', 'picture/picture.html'))"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the installed package does not import")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
