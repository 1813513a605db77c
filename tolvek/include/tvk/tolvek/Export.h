#pragma once

// Symbols of the Tolvek shared library that hosts may use.
#if defined(_WIN32)
#  if defined(TOLVEK_BUILDING_LIBRARY)
#    define TOLVEK_API __declspec(dllexport)
#  else
#    define TOLVEK_API __declspec(dllimport)
#  endif
#else
#  define TOLVEK_API __attribute__((visibility("default")))
#endif
