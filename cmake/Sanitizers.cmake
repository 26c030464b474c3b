if(HALVORAN_SANITIZE)
  string(REPLACE "," ";" _san_list "${HALVORAN_SANITIZE}")
  set(_san_flags "")
  foreach(s IN LISTS _san_list)
    list(APPEND _san_flags -fsanitize=${s})
  endforeach()
  if("undefined" IN_LIST _san_list)
    list(APPEND _san_flags -fno-sanitize-recover=undefined)
  endif()
  list(APPEND _san_flags -fno-omit-frame-pointer)
  add_compile_options(${_san_flags})
  add_link_options(${_san_flags})
endif()

# Fuzz build: every object of the library and its stand-ins carries libFuzzer's
# coverage counters, so a target sees the code it drives, not only itself.
# The targets link libFuzzer itself (-fsanitize=fuzzer, tests/fuzz).
if(HALVORAN_FUZZ_INSTRUMENT)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "HALVORAN_FUZZ_INSTRUMENT needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
  add_link_options(-fsanitize=fuzzer-no-link)
endif()
