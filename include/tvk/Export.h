#pragma once

// Symbols of the TolvekPhysics shared library that hosts may use.
#if defined(_WIN32)
#  if defined(TVK_BUILDING_LIBRARY)
#    define TVK_API __declspec(dllexport)
#  else
#    define TVK_API __declspec(dllimport)
#  endif
#else
#  define TVK_API __attribute__((visibility("default")))
#endif
