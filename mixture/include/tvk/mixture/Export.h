#pragma once

// Symbols of the TolvekMixture shared library that hosts may use.
#if defined(_WIN32)
#  if defined(TVK_MIXTURE_BUILDING_LIBRARY)
#    define TVK_MIXTURE_API __declspec(dllexport)
#  else
#    define TVK_MIXTURE_API __declspec(dllimport)
#  endif
#else
#  define TVK_MIXTURE_API __attribute__((visibility("default")))
#endif
