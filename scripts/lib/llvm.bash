# Sourced by the scripts that build sanitizer trees: the LLVM whose clang compiles them
# (scripts/test's and scripts/soak's, and scripts/fuzz's libFuzzer tree) and whose llvm-symbolizer
# names the frames of their reports. At -O0 with the sanitizers clang compiles this tree in a
# little over half of g++'s time (docs/building.md); the run build (scripts/run) stays with g++.
mq_llvm=15
mq_llvm_bin=/usr/lib/llvm-$mq_llvm/bin

# mq_llvm_configure <tree> <cmake arguments...>: configures the tree with this LLVM's compilers. A
# tree configured before with another compiler starts afresh: CMake itself would drop its cache and
# with it the other options of the same command.
mq_llvm_configure() {
  local tree=$1
  shift
  if [ -f "$tree/CMakeCache.txt" ] && {
    ! grep -qx "CMAKE_C_COMPILER:[A-Z]*=$mq_llvm_bin/clang" "$tree/CMakeCache.txt" ||
      ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$mq_llvm_bin/clang++" "$tree/CMakeCache.txt"
  }; then
    rm -rf "$tree/CMakeCache.txt" "$tree/CMakeFiles"
  fi
  cmake -S . -B "$tree" -G Ninja -DCMAKE_C_COMPILER="$mq_llvm_bin/clang" -DCMAKE_CXX_COMPILER="$mq_llvm_bin/clang++" "$@"
}

# mq_configure_asan_tree: the sanitizer tree build/asan exactly as scripts/test configures it, so
# that scripts/soak builds in it what CI builds and neither flips the other's options.
mq_configure_asan_tree() {
  mq_llvm_configure build/asan -DCMAKE_BUILD_TYPE=Debug -DMQ_SANITIZE="address;undefined" -DMQ_WERROR=ON -DMQ_BENCH=ON
}

# The sanitizers' runtimes look for llvm-symbolizer on the path, in every process a test starts.
mq_llvm_symbolizer_on_path() { export PATH="$mq_llvm_bin:$PATH"; }
