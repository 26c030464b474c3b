# Build-time settings: unity batches, precompiled third-party headers, a fast
# linker and quick-starting test programs. Each is a cache option, so a build
# can switch one off to compare (scripts/ci-timing measures the whole run).

# Unity builds: halvoran_unity(<target>) compiles the target's sources in
# batches. The library (every module listed in the top CMakeLists.txt, new
# ones included) and the test programs (tests/CMakeLists.txt) use it. A source that cannot share a
# batch (it defines macros others trip over, or must be compiled alone) opts
# out with
#   set_source_files_properties(x.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# Names at file scope of a .cpp (anonymous namespaces, statics) share the
# batch with the other files of the target: give them file-specific names,
# or move what several files repeat into a header of the folder.
option(HALVORAN_UNITY "Compile the library's sources in batches (unity build)" ON)
# Defaults that differ between the compilers (the reasons below).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(_hx_unity_batch 16)
  set(_hx_pch_default ON)
else()
  set(_hx_unity_batch 8)
  set(_hx_pch_default OFF)
endif()
# Optimised code takes batches of eight with g++ (a batch of sixteen library
# files needs 2.5 GB a compiler there) and of sixteen with clang, which
# compiles sixteen library files in one batch in 81 s against 100 s as two
# batches of eight, in 1 GB.
set(HALVORAN_UNITY_BATCH ${_hx_unity_batch} CACHE STRING "Sources per unity batch (0: the whole target in one)")
option(HALVORAN_UNITY_TESTS "Unity builds for the test programs too" ON)
# Code compiled without optimisation (the test programs, and the client's own
# code in the sanitizer builds) takes larger batches: a batch of sixteen test
# files compiles in four fifths of the time of two batches of eight, in about
# as much memory as one (1.5 GB).
set(HALVORAN_UNITY_O0_BATCH 16 CACHE STRING "Sources per unity batch for code compiled without optimisation")
# Precompiled headers (cmake/pch): on by default with clang, off with g++.
# Measured with g++ 12 under ccache, loading the 100 MB image of GoogleTest
# and GoogleMock cost a test unit as much as parsing them. Clang reads its
# image lazily and instantiates the headers' templates once, in the header
# (PCH_INSTANTIATE_TEMPLATES): a heavy client test batch compiles in 33 s
# instead of 40 s, a library test batch in 20 s instead of 24 s, against about
# 8 s for the shared header itself.
option(HALVORAN_PCH "Precompile the heavy third-party headers of the test programs and the client's code (cmake/pch)" ${_hx_pch_default})
# The sanitizer builds (Debug) optimise at -O1 so that the real-time paths of
# the media library keep pace in its tests. The client's controllers, models
# and windows do no per-sample or per-pixel work of their own (Qt and the
# media library do it): they compile without optimisation, in two thirds of
# the time, with every sanitizer check kept; their tests take no longer.
option(HALVORAN_CLIENT_O0 "Compile the client's own code without optimisation in Debug builds" ON)
set(HALVORAN_LINKER auto CACHE STRING "Linker for every target: auto (mold, else lld, else the compiler's default), mold, lld, gold, bfd or default")

function(halvoran_unity target)
  if(HALVORAN_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${HALVORAN_UNITY_BATCH})
  endif()
endfunction()

# halvoran_unity_unoptimised(<target>): batches for a target compiled at -O0
# in Debug builds (the test programs, the client's code); other builds
# optimise it and keep the library's batch size.
function(halvoran_unity_unoptimised target)
  if(HALVORAN_UNITY)
    set(batch ${HALVORAN_UNITY_BATCH})
    if(CMAKE_BUILD_TYPE STREQUAL "Debug")
      set(batch ${HALVORAN_UNITY_O0_BATCH})
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
  endif()
endfunction()

# halvoran_client_code(<target>...): a target of the client without per-sample
# or per-pixel work (see HALVORAN_CLIENT_O0).
function(halvoran_client_code)
  foreach(t IN LISTS ARGN)
    if(HALVORAN_CLIENT_O0)
      target_compile_options(${t} PRIVATE $<$<CONFIG:Debug>:-O0>)
      get_target_property(unity ${t} UNITY_BUILD)
      if(unity)
        halvoran_unity_unoptimised(${t})
      endif()
    endif()
    halvoran_client_precompiled(${t})
  endforeach()
endfunction()

# halvoran_client_precompiled(<target>): the client's code shares one
# precompiled header (cmake/pch/qt_code.h) per visibility setting; a
# precompiled header only serves code compiled with the same optimisation,
# position-independence and visibility switches.
function(halvoran_client_precompiled target)
  if(NOT HALVORAN_PCH)
    return()
  endif()
  get_target_property(vis ${target} CXX_VISIBILITY_PRESET)
  get_target_property(inl ${target} VISIBILITY_INLINES_HIDDEN)
  if(NOT vis)
    set(vis default)
  endif()
  if(inl)
    set(inl ON)
  else()
    set(inl OFF)
  endif()
  set(holder qorlen_code_pch_${vis}_${inl})
  if(NOT TARGET ${holder})
    add_library(${holder} OBJECT ${CMAKE_SOURCE_DIR}/cmake/pch/pch_holder.cpp)
    set_target_properties(${holder} PROPERTIES CXX_VISIBILITY_PRESET ${vis} VISIBILITY_INLINES_HIDDEN ${inl})
    target_link_libraries(${holder} PRIVATE Qt5::Core Qt5::Gui Qt5::Network Qt5::Qml Qt5::Quick
      nlohmann_json::nlohmann_json)
    halvoran_warnings(${holder})
    if(HALVORAN_CLIENT_O0)
      target_compile_options(${holder} PRIVATE $<$<CONFIG:Debug>:-O0>)
    endif()
    target_precompile_headers(${holder} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch/qt_code.h)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${holder})
endfunction()

include(CheckLinkerFlag)
set(_hx_linker "")
if(HALVORAN_LINKER STREQUAL "auto")
  foreach(l mold lld)
    check_linker_flag(CXX -fuse-ld=${l} HALVORAN_HAVE_LD_${l})
    if(HALVORAN_HAVE_LD_${l})
      set(_hx_linker ${l})
      break()
    endif()
  endforeach()
elseif(NOT HALVORAN_LINKER STREQUAL "default")
  set(_hx_linker ${HALVORAN_LINKER})
endif()
if(_hx_linker)
  message(STATUS "Linker: ${_hx_linker}")
  add_link_options(-fuse-ld=${_hx_linker})
endif()

# Programs record only the shared libraries they use. Every test case runs as
# a process of its own; a program that needs little of FFmpeg's dependency
# tree then starts without loading its two hundred libraries.
add_link_options(LINKER:--as-needed)

# halvoran_fast_start(<target>): a test program links as a fixed-address
# executable, so that the loader has no million relocations to apply at each
# start (the objects stay position independent for the shared library).
function(halvoran_fast_start target)
  target_link_options(${target} PRIVATE -no-pie)
endfunction()

# halvoran_precompile(<target> <header>): precompile cmake/pch/<header> for
# the target (it must not be changed by the project's own headers: only
# system and third-party headers go there).
function(halvoran_precompile target header)
  if(HALVORAN_PCH)
    target_precompile_headers(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch/${header})
  endif()
endfunction()
# halvoran_reuse_precompiled(<target> <from>): use <from>'s precompiled
# header (same compile flags required).
function(halvoran_reuse_precompiled target from)
  if(HALVORAN_PCH)
    target_precompile_headers(${target} REUSE_FROM ${from})
  endif()
endfunction()
