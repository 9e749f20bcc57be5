# KV_SANITIZE=address  -> AddressSanitizer + UndefinedBehaviorSanitizer
# KV_SANITIZE=thread   -> ThreadSanitizer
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
