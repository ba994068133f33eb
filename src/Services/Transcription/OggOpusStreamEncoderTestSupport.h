#pragma once
// Lets tests hand the encoder a page the way the library would, to show how a page that cannot
// be stored (a null page, a negative length) is reported.

#include "Services/Transcription/OggOpusStreamEncoder.h"

namespace murmurquill {

struct OggOpusStreamEncoderTestAccess {
  // Calls the encoder's page-write callback; returns what the library would see (0 stored).
  static int deliverPage(OggOpusStreamEncoder& encoder, const unsigned char* page, int length);
};

}  // namespace murmurquill
