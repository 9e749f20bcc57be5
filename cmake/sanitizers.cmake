# KV_SANITIZE=address  -> AddressSanitizer + UndefinedBehaviorSanitizer
# KV_SANITIZE=thread   -> ThreadSanitizer
# KV_FUZZ=ON           -> libFuzzer coverage + AddressSanitizer + UBSan on
#                         everything, and the fuzz targets (clang only)
set(KV_SANITIZE "" CACHE STRING "Sanitizer build: empty, address or thread")
if(KV_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KV_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KV_SANITIZE must be empty, address or thread")
endif()

option(KV_FUZZ "Build the libFuzzer targets in tests/fuzz (clang only)" OFF)
if(KV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KV_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  if(NOT KV_SANITIZE STREQUAL "")
    message(FATAL_ERROR "KV_FUZZ brings its own sanitizers; leave KV_SANITIZE empty")
  endif()
  # The fuzz targets add -fsanitize=fuzzer themselves; everything else gets
  # the coverage instrumentation without libFuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
