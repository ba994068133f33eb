# The linker, chosen here and nowhere else. LLVM's lld (Debian's `lld`, installed by scripts/setup)
# links the large sanitizer test executables several times faster than GNU ld; a machine without
# it, or a configure with -DMQ_USE_LLD=OFF, links with the compiler's default linker. (mold, used
# before, looped forever on some of this tree's position-dependent sanitizer programs, always on the
# same inputs, and needed -z norelro against another fault of its Debian 12 version.)

option(MQ_USE_LLD "Link with lld when it is installed" ON)

set(MQ_LINKER "default")
if(MQ_USE_LLD AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=lld" MQ_CXX_LINKS_WITH_LLD)
  if(MQ_CXX_LINKS_WITH_LLD)
    set(MQ_LINKER "lld")
    target_link_options(mq_build_options INTERFACE -fuse-ld=lld)
  endif()
endif()
message(STATUS "MurmurQuill: linking with the ${MQ_LINKER} linker")

# Compressed debug sections: a sanitizer tree holds well over a hundred test executables of a few
# hundred megabytes each, a fifth of it debug sections; zlib-compressed they take about a quarter
# of that, and the sanitizers' symbolizer still reads the file and line of every frame.
include(CheckLinkerFlag)
check_linker_flag(CXX "-Wl,--compress-debug-sections=zlib" MQ_LINKS_COMPRESSED_DEBUG)
if(MQ_LINKS_COMPRESSED_DEBUG)
  target_link_options(mq_build_options INTERFACE -Wl,--compress-debug-sections=zlib)
endif()
