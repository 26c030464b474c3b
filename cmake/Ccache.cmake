# Use ccache when it is installed. CCACHE_BASEDIR makes the cached paths
# relative to the source root, so a fresh clone in another folder still hits.
# Header times stay checked: a header edited while a compile runs must not be
# cached under its new contents (several worktrees share one cache).
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
endif()
