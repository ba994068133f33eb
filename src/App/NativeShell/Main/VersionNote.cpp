// The program's version block, placed by the linker in its own note section so that the launcher,
// the installer and the self-upgrade can read the version of this file without running it. Its
// product version must stay the configuration's application version; the program's tests compare
// the two.

#include "platform/crypto/VersionNote.h"

namespace {

namespace crypto = murmurquill::platform::crypto;

constexpr crypto::VersionNoteContent<5> version{{1, 0, 15, 0},
                                                {{{"CompanyName", "MurmurQuill"},
                                                  {"FileDescription", "MurmurQuill"},
                                                  {"FileVersion", "1.0.15.0"},
                                                  {"ProductName", "MurmurQuill"},
                                                  {"ProductVersion", "1.0.15"}}}};

MQ_VERSION_NOTE const auto versionNote = crypto::makeVersionNote<version>();

}  // namespace
