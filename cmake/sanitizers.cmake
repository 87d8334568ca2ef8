# NETD_SANITIZE: every target built with AddressSanitizer (LeakSanitizer
# included) and UndefinedBehaviorSanitizer. A report ends the process: no
# check recovers and carries on. scripts/sanitize builds and tests this way.
option(NETD_SANITIZE "Build with -fsanitize=address,undefined" OFF)
if(NETD_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# NETD_FUZZ: the libFuzzer targets of fuzz/, with everything they link built
# for the fuzzer's coverage and with the same sanitizers. Needs clang.
option(NETD_FUZZ "Build the libFuzzer targets of fuzz/ (clang)" OFF)
if(NETD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "NETD_FUZZ needs clang: configure with CC=clang CXX=clang++")
  endif()
  # The RPC library's routines are called through its generic routine type,
  # whose parameter list never matches theirs: the check of indirect calls'
  # function types would report every one.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
                      -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
