# Compile options shared by the project's own targets.
#
# Floating point: no -ffast-math, and contraction into fused multiply-adds switched off,
# so that results are bit-identical run to run and do not depend on the instruction set.
# GCC 12's straight-line (SLP) vectoriser drops the rounding of double -> float -> double
# round trips when it pairs them up (seen at -O2 on GCC 12.2), and the library rounds to
# single precision on purpose in many places, so that pass is switched off.
include_guard(GLOBAL)
include(GNUInstallDirs)

# Sanitizers: AddressSanitizer with UndefinedBehaviorSanitizer (TVK_SANITIZE), or
# ThreadSanitizer (TVK_SANITIZE_THREAD); the two cannot be combined.
if(TVK_SANITIZE AND TVK_SANITIZE_THREAD)
  message(FATAL_ERROR "TVK_SANITIZE and TVK_SANITIZE_THREAD exclude each other")
elseif(TVK_SANITIZE)
  set(TVK_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
elseif(TVK_SANITIZE_THREAD)
  set(TVK_SANITIZER_FLAGS -fsanitize=thread)
else()
  set(TVK_SANITIZER_FLAGS "")
endif()

# The libFuzzer targets (TVK_BUILD_FUZZERS, clang only) always run under AddressSanitizer and
# UndefinedBehaviorSanitizer, whatever the options above say.
set(TVK_FUZZ_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)

function(tvk_set_compile_options target)
  target_compile_features(${target} PUBLIC cxx_std_17)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -ffp-contract=off)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -fno-tree-slp-vectorize)
    endif()
    if(TVK_SANITIZER_FLAGS)
      target_compile_options(${target} PRIVATE ${TVK_SANITIZER_FLAGS})
    endif()
  endif()
endfunction()

# Links the sanitizer runtime into a final binary or shared library.
function(tvk_link_sanitizers target)
  if(TVK_SANITIZER_FLAGS AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_link_options(${target} PRIVATE ${TVK_SANITIZER_FLAGS})
  endif()
endfunction()
