# Every third-party library comes from Debian's packages (scripts/setup installs them).
# Areas link the imported targets below; heavy headers stay in .cpp files.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(OPUSENC REQUIRED IMPORTED_TARGET libopusenc)
pkg_check_modules(SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
# Decoding and page reading of Ogg Opus streams; tests use it to check the encoder's output.
pkg_check_modules(OPUSFILE REQUIRED IMPORTED_TARGET opusfile ogg)
# Clipboard and picked images (platform/imaging): PNG, JPEG and WebP files decoded to BGRA rows.
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(WEBP REQUIRED IMPORTED_TARGET libwebp)
# The desktop's sound server (platform/audio's real backend): PulseAudio, or PipeWire through it.
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
# The X display's windows, selections and keyboard (the real backends of platform/input and
# platform/clipboard).
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-ewmh xcb-icccm xcb-xfixes xcb-res xcb-xinput xcb-xtest xcb-xkb xcb-shape xcb-randr
                  xkbcommon xkbcommon-x11)
# The desktop's keyring on the session bus (platform/crypto's per-user protection key): the
# Secret Service through libsecret.
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
# The accessibility bus of the desktop (platform/uia's real backend): AT-SPI 2.
pkg_check_modules(ATSPI REQUIRED IMPORTED_TARGET atspi-2)
# The speech-to-text stand-in's recognising mode: pocketsphinx with the US English model.
# Debian's .pc file names an include folder the package does not ship, so the target keeps only
# the folders that exist.
pkg_check_modules(POCKETSPHINX REQUIRED pocketsphinx)
pkg_get_variable(POCKETSPHINX_MODEL_DIR pocketsphinx modeldir)
add_library(mq_pocketsphinx INTERFACE)
foreach(_dir IN LISTS POCKETSPHINX_INCLUDE_DIRS)
  if(EXISTS "${_dir}")
    target_include_directories(mq_pocketsphinx SYSTEM INTERFACE "${_dir}")
  endif()
endforeach()
target_link_libraries(mq_pocketsphinx INTERFACE ${POCKETSPHINX_LINK_LIBRARIES})
# Remote stack unwinding of a stopped thread (platform/crash's process inspector).
pkg_check_modules(UNWIND_PTRACE REQUIRED IMPORTED_TARGET libunwind-ptrace)
# Debian's libunwind-ptrace leaves its xz symbols to the libraries a program links with it, and lld
# resolves a shared library's references only against what the link names.
find_package(LibLZMA REQUIRED)
target_link_libraries(PkgConfig::UNWIND_PTRACE INTERFACE LibLZMA::LibLZMA)
# Its pkg-config file also names libunwind itself (the local unwinder), which remote unwinding does
# not call: libunwind-generic loads it as its own dependency. Named by a program, it came ahead of
# libgcc_s and took over the _Unwind_* entry points, so every C++ exception was unwound by it (a
# signal-mask system call for each frame it looked up). Left to libunwind-generic, it is looked up
# after libgcc_s, and exceptions stay with the toolchain's unwinder.
get_target_property(_unwind_libs PkgConfig::UNWIND_PTRACE INTERFACE_LINK_LIBRARIES)
list(REMOVE_ITEM _unwind_libs "${pkgcfg_lib_UNWIND_PTRACE_unwind}")
set_target_properties(PkgConfig::UNWIND_PTRACE PROPERTIES INTERFACE_LINK_LIBRARIES "${_unwind_libs}")
find_package(SQLite3 REQUIRED)          # SQLite::SQLite3
find_package(ZLIB REQUIRED)             # ZLIB::ZLIB
find_package(OpenSSL REQUIRED)          # OpenSSL::SSL OpenSSL::Crypto
find_package(CURL REQUIRED)             # CURL::libcurl
find_package(nlohmann_json REQUIRED)    # nlohmann_json::nlohmann_json
find_package(fmt REQUIRED)              # fmt::fmt
find_package(pugixml REQUIRED)          # pugixml::pugixml (or pugixml)
find_package(Boost 1.74 REQUIRED)       # Boost::headers (Beast, Asio)
find_package(date CONFIG REQUIRED)      # date::date
if(NOT TARGET pugixml::pugixml AND TARGET pugixml)
  add_library(pugixml::pugixml ALIAS pugixml)
endif()

# Beast and Asio, compiled once: their non-template code is built in AsioBeast.cpp instead of in
# every unit that includes them. The definitions must be the same in that unit and in every user,
# so they travel with the target.
add_library(mq_beast STATIC ${CMAKE_CURRENT_LIST_DIR}/AsioBeast.cpp)
target_link_libraries(mq_beast PUBLIC Boost::headers OpenSSL::SSL OpenSSL::Crypto Threads::Threads
                               PRIVATE mq_build_options)
target_compile_definitions(mq_beast PUBLIC
  BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW
  BOOST_ASIO_SEPARATE_COMPILATION BOOST_BEAST_SEPARATE_COMPILATION)
# Asio issues standalone fences that ThreadSanitizer does not model, and g++ flags each one. The
# state of our Asio users is guarded by their mutexes and I/O threads, which TSan does see.
if("thread" IN_LIST MQ_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(mq_beast PUBLIC -Wno-tsan)
endif()
# Asio's scheduler and Beast's parsers are a dependency's code: in the fuzz targets they run the
# stand-in servers' threads, and the project's own users of them (the WebSocket connection) keep
# their instrumentation in their own units.
target_compile_options(mq_beast PRIVATE ${MQ_FUZZ_UNEXPLORED})
# The UI layer: SVG pictures (librsvg) decoded into Cairo surfaces.
pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0 cairo)
# The UI layer's renderer: text laid out and drawn with Pango on Cairo.
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo)
