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

# Sections per function and per datum, and the linker drops those nothing reaches. The libraries
# compile in unity batches, so without this an archive member is a whole batch, and a test program
# that calls one function of it carries every function of the batch: the sanitizer tree's programs
# take about a third less disk with it. AddressSanitizer's records of globals go with their globals
# only when it places them so (clang's dead-stripping option; lld honours it). The fuzzing build
# keeps its defaults: its coverage tables are found through section bounds.
if(NOT MQ_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(mq_build_options INTERFACE -ffunction-sections -fdata-sections)
  target_link_options(mq_build_options INTERFACE -Wl,--gc-sections)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND "address" IN_LIST MQ_SANITIZE)
    target_compile_options(mq_build_options INTERFACE -fsanitize-address-globals-dead-stripping)
  endif()
endif()

# lld writes its output through a mapping by default, and a full disk then kills it with a bus
# error that reads like a linker fault; writing it out plainly reports "No space left on device".
if(MQ_LINKER STREQUAL "lld")
  target_link_options(mq_build_options INTERFACE -Wl,--no-mmap-output-file)
endif()
