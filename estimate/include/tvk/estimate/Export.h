#pragma once

// Symbols of the TolvekEstimate shared library that hosts may use.
#if defined(_WIN32)
#  if defined(TVK_BUILDING_ESTIMATE)
#    define TVK_ESTIMATE_API __declspec(dllexport)
#  else
#    define TVK_ESTIMATE_API __declspec(dllimport)
#  endif
#else
#  define TVK_ESTIMATE_API __attribute__((visibility("default")))
#endif
