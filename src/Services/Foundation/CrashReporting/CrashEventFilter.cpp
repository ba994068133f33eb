/*
 * Builds the reduced event by copying named members into a new one, so a member that is not listed
 * here is dropped by default. filterCrashEvent asks for consent first, then walks the top level
 * and hands the first exception and the images to the helpers. A tags, extra, exception or
 * debug_meta of the wrong shape is left out without losing the rest.
 */
#include "Services/Foundation/CrashReporting/CrashEventFilter.h"

#include <nlohmann/json.hpp>

namespace murmurquill {
using nlohmann::json;
using platform::crash::CrashEvent;

namespace {

void copyIfPresent(const json& from, json& to, const char* key) {
  // contains() is false for a missing key and for a non-object; the const operator[] must not be
  // used on an absent key.
  if (from.contains(key)) to[key] = from[key];
}

std::string lastPathComponent(const std::string& path) {
  const auto cut = path.find_last_of("\\/");
  // In "/build/x.pdb" the last separator is at index 6, so substr(7) gives "x.pdb"; a path that
  // ends in a separator gives an empty string.
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

json filterException(const json& incoming) {
  json value = json::object();
  copyIfPresent(incoming, value, "type");
  copyIfPresent(incoming, value, "thread_id");
  copyIfPresent(incoming, value, "mechanism");
  if (incoming.contains("stacktrace") && incoming["stacktrace"].is_object()) {
    const json& trace = incoming["stacktrace"];
    json kept = json::object();
    if (trace.contains("frames") && trace["frames"].is_array()) {
      json frames = json::array();
      for (const json& frame : trace["frames"]) {
        json f = json::object();
        if (frame.is_object()) copyIfPresent(frame, f, "instruction_addr");
        // A frame that is not an object still adds an empty one, which keeps the number and order
        // of frames.
        frames.push_back(std::move(f));
      }
      kept["frames"] = std::move(frames);
    }
    copyIfPresent(trace, kept, "instruction_addr_adjustment");
    value["stacktrace"] = std::move(kept);
  }
  return value;
}

json filterImage(const json& incoming) {
  json image = json::object();
  for (const char* key : {"type", "image_addr", "image_size", "code_id", "debug_id"})
    copyIfPresent(incoming, image, key);
  for (const char* key : {"code_file", "debug_file"}) {
    if (incoming.contains(key) && incoming[key].is_string() && !incoming[key].get<std::string>().empty()) {
      image[key] = lastPathComponent(incoming[key].get<std::string>());
    }
  }
  return image;
}

}  // namespace

std::optional<CrashEvent> filterCrashEvent(CrashEvent event, const ConsentCheck& consent) {
  if (!consent || !consent()) return std::nullopt;
  // Const, so a lookup cannot insert a null member into the event being read.
  const json incoming = std::move(event.json());
  CrashEvent filtered;
  json& out = filtered.json();
  if (!incoming.is_object()) return filtered;
  for (const char* key : {"event_id", "timestamp", "platform", "level", "release", "environment"}) {
    copyIfPresent(incoming, out, key);
  }
  if (incoming.contains("tags") && incoming["tags"].is_object() && incoming["tags"].contains("process_role")) {
    out["tags"]["process_role"] = incoming["tags"]["process_role"];
  }
  if (incoming.contains("extra") && incoming["extra"].is_object() && incoming["extra"].contains("app_run_id")) {
    out["extra"]["app_run_id"] = incoming["extra"]["app_run_id"];
  }
  if (incoming.contains("exception") && incoming["exception"].is_object()) {
    // value() returns a copy here, kept alive by the const reference.
    const json& values = incoming["exception"].value("values", json::array());
    if (values.is_array() && !values.empty() && values[0].is_object()) {
      out["exception"]["values"] = json::array({filterException(values[0])});
    }
  }
  if (incoming.contains("debug_meta") && incoming["debug_meta"].is_object()) {
    const json& images = incoming["debug_meta"].value("images", json());
    if (images.is_array()) {
      json kept = json::array();
      for (const json& image : images) {
        if (image.is_object()) kept.push_back(filterImage(image));
      }
      out["debug_meta"]["images"] = std::move(kept);
    }
  }
  return filtered;
}

}  // namespace murmurquill
