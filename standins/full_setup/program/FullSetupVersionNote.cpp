// The stand-in setup's version block: a production full setup of version 1.2.3 carrying launcher
// 1.4.0 (newer than the launcher this build installs, so it can carry a launcher's own upgrade)
// and driving the maintenance progress events. The installed copies of this file are the
// application of version 1.2.3, so the file version is 1.2.3.0.

#include "platform/crypto/VersionNote.h"

namespace {

namespace crypto = murmurquill::platform::crypto;

constexpr crypto::VersionNoteContent<7> version{{1, 2, 3, 0},
                                                {{{"CompanyName", "MurmurQuill"},
                                                  {"FileVersion", "1.2.3.0"},
                                                  {"ProductName", "Murmur Quill"},
                                                  {"ProductVersion", "1.2.3"},
                                                  {"MurmurQuillLauncherVersion", "1.4.0"},
                                                  {"MurmurQuillLauncherEnvironment", "prod"},
                                                  {"MurmurQuillMaintenanceUiVersion", "1"}}}};

MQ_VERSION_NOTE const auto versionNote = crypto::makeVersionNote<version>();

}  // namespace
