# NETD_SANITIZE: every target built with AddressSanitizer (LeakSanitizer
# included) and UndefinedBehaviorSanitizer. A report ends the process: no
# check recovers and carries on. scripts/sanitize builds and tests this way.
option(NETD_SANITIZE "Build with -fsanitize=address,undefined" OFF)
if(NETD_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
