#pragma once

// Symbols of the TolvekEnsemble shared library that hosts may use.
#if defined(_WIN32)
#  if defined(TVK_BUILDING_ENSEMBLE)
#    define TVK_ENSEMBLE_API __declspec(dllexport)
#  else
#    define TVK_ENSEMBLE_API __declspec(dllimport)
#  endif
#else
#  define TVK_ENSEMBLE_API __attribute__((visibility("default")))
#endif
