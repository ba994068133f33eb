# Precompiled headers. Every test executable parses GoogleTest, GoogleMock and nlohmann/json, and
# the libraries that work on JSON parse json.hpp in each of their units: compiling those headers
# once per build, and reusing the result everywhere, removes most of that work.
#
# Reuse (REUSE_FROM) requires each user to compile with the options the header was compiled with;
# every target takes its options from mq_build_options, so they match. The compiler checks it:
# -Winvalid-pch (added by CMake) reports a header it cannot use, and MQ_WERROR makes that an error.
#
# The headers are included first into every unit of the targets that reuse them, so a unit that
# forgets an include of a standard, GoogleTest or JSON header still compiles. They are always on:
# a switch to build without them would be a configuration CI never compiles (docs/building.md).

set(_mq_pch_std_headers
  <algorithm> <any> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint> <cstring>
  <deque> <filesystem> <functional> <map> <memory> <mutex> <optional> <set> <span> <sstream>
  <stdexcept> <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>)

set(_mq_pch_anchor ${CMAKE_BINARY_DIR}/mq_pch_anchor.cpp)
if(NOT EXISTS ${_mq_pch_anchor})
  file(WRITE ${_mq_pch_anchor} "// Lets the precompiled-header targets below have a source.\n")
endif()

# For every *_tests executable.
add_library(mq_test_pch OBJECT ${_mq_pch_anchor})
target_link_libraries(mq_test_pch PRIVATE mq_build_options GTest::gmock GTest::gtest nlohmann_json::nlohmann_json)
target_precompile_headers(mq_test_pch PRIVATE
  <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> ${_mq_pch_std_headers})

# For every library that links nlohmann_json.
add_library(mq_json_pch OBJECT ${_mq_pch_anchor})
target_link_libraries(mq_json_pch PRIVATE mq_build_options nlohmann_json::nlohmann_json)
target_precompile_headers(mq_json_pch PRIVATE <nlohmann/json.hpp> ${_mq_pch_std_headers})

# mq_reuse_pch(<target> <test|json>)
function(mq_reuse_pch target kind)
  target_precompile_headers(${target} REUSE_FROM mq_${kind}_pch)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Keeps the header's use visible in preprocessed output, which ccache compiles when it
    # cannot take its direct path.
    target_compile_options(${target} PRIVATE -fpch-preprocess)
  endif()
endfunction()
