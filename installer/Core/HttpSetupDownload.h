#pragma once
// One resumable HTTP GET of the full setup into a file (the transfer that the download's retries
// wrap).
//
// 1. HTTPS only, except for the loopback hosts; redirects are never followed; "Accept-Encoding:
//    identity" always, and a body in another encoding is refused ("download_encoding").
// 2. A resume asks for the remaining range with "If-Range" when the first full response had a
//    strong entity tag and a length; a 416, or a 206 that does not continue the stored download
//    (range, tag or length), clears the state ("download_resume_rejected").
// 3. At most `maximumBytes` are written ("download_size_limit"; an announced length above it
//    "download_content_length"); a body shorter or longer than announced is
//    "download_size_mismatch".
// 4. The stop token is looked at before every read ("download_stopped").
// 5. Every failure is an InstallationDiagnosticError with the received and expected byte counts,
//    the resume offset and, once a response arrived, its status.

#include "installer/Core/SetupDownload.h"

namespace murmurquill::installer {

void downloadFileOverHttp(const std::string& url, const std::filesystem::path& destination, std::uint64_t maximumBytes,
                          const DownloadProgress& progress, std::stop_token stop, DownloadResumeState& state);

// A strong entity tag: 2 to 1024 characters, a double quote, then 0x21, 0x23-0x7E or 0x80-0xFF,
// then a double quote.
bool isStrongEntityTag(std::string_view tag);

}  // namespace murmurquill::installer
