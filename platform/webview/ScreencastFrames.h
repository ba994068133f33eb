#pragma once
// The pictures a browser streams of its page: each one a PNG file in Base64, outside input.
//
// 1. Only PNG is taken (its alpha is the page's transparency); other pictures, bad Base64 and
//    files the imaging layer refuses give nothing.
// 2. A picture larger than the viewport it shows (`maxWidth` × `maxHeight` device pixels) gives
//    nothing, so the browser cannot make the host hold more than the window it fills.

#include <memory>
#include <string_view>

namespace murmurquill::platform::winui {
struct DecodedImage;
}

namespace murmurquill::platform::webview {

std::shared_ptr<const winui::DecodedImage> screencastFramePicture(std::string_view base64Png, int maxWidth,
                                                                  int maxHeight);

}  // namespace murmurquill::platform::webview
