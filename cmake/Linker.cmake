# The linker, chosen here and nowhere else. mold (Debian's `mold`, installed by scripts/setup)
# links the large sanitizer test executables several times faster than GNU ld; a machine without
# it, or a configure with -DMQ_USE_MOLD=OFF, links with the compiler's default linker.

option(MQ_USE_MOLD "Link with mold when it is installed" ON)

set(MQ_LINKER "default")
if(MQ_USE_MOLD AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  find_program(MQ_MOLD mold)
  if(MQ_MOLD)
    include(CheckLinkerFlag)
    check_linker_flag(CXX "-fuse-ld=mold" MQ_CXX_LINKS_WITH_MOLD)
    if(MQ_CXX_LINKS_WITH_MOLD)
      set(MQ_LINKER "mold")
      # mold 1.10 (Debian 12) can start the read-only-after-relocation segment a few bytes before
      # the page its load segment begins on; the loader then fails to protect a page nothing maps
      # and refuses to start the program ("cannot apply additional memory protection after
      # relocation"). Whether it happens depends on section sizes, so any change can bring it.
      # Without that segment the relocated data simply stays writable.
      target_link_options(mq_build_options INTERFACE -fuse-ld=mold -Wl,-z,norelro)
    endif()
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
