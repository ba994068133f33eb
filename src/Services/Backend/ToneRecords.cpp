#include "Services/Backend/ToneRecords.h"

#include <algorithm>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "Services/Foundation/Text/JsonNumbers.h"

namespace murmurquill {
namespace {

using Json = nlohmann::json;

std::string optionalString(const Json& object, const char* member) {
  const auto found = object.find(member);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

void addPlaceholder(std::vector<std::string>& placeholders, std::string name) {
  if (name.empty()) return;
  if (std::find(placeholders.begin(), placeholders.end(), name) != placeholders.end()) return;
  placeholders.push_back(std::move(name));
}

std::vector<std::string> readPlaceholders(const Json& app) {
  std::vector<std::string> placeholders;
  const auto metadata = app.find("metadata");
  if (metadata == app.end() || !metadata->is_object()) return placeholders;
  const auto listed = metadata->find("prompts_placeholders");
  if (listed == metadata->end()) return placeholders;
  if (listed->is_object()) {
    for (const auto& [name, ignored] : listed->items()) addPlaceholder(placeholders, name);
  } else if (listed->is_array()) {
    for (const Json& element : *listed) {
      if (element.is_string()) {
        addPlaceholder(placeholders, element.get<std::string>());
      } else if (element.is_object()) {
        for (const char* member : {"token", "name", "id"}) {
          std::string name = optionalString(element, member);
          if (!name.empty()) {
            addPlaceholder(placeholders, std::move(name));
            break;
          }
        }
      }
    }
  }
  return placeholders;
}

bool readSystemFlag(const Json& tone, const std::string& id) {
  bool system = isBuiltInToneId(id);
  const auto metadata = tone.find("metadata");
  if (metadata != tone.end() && metadata->is_object()) {
    const auto flag = metadata->find("system");
    // A present flag must be a boolean even for a built-in id: a mistyped one fails the reply.
    if (flag != metadata->end() && flag->get<bool>()) system = true;
  }
  return system;
}

TonePreset readPreset(const Json& tone) {
  if (!tone.is_object()) throw std::runtime_error("Invalid Windows Tone catalog");
  TonePreset preset;
  preset.id = tone.at("id").get<std::string>();
  preset.name = tone.at("name").get<std::string>();
  preset.prompt = optionalString(tone, "prompt");
  preset.sttModel = optionalString(tone, "stt_model");
  preset.postprocessModel = optionalString(tone, "postprocess_model");
  if (preset.postprocessModel.empty()) preset.postprocessModel = optionalString(tone, "model");
  if (const auto inUse = tone.find("is_in_use"); inUse != tone.end()) preset.inUse = inUse->get<bool>();
  preset.system = readSystemFlag(tone, preset.id);
  preset.stats = parseToneStats(tone);
  return preset;
}

}  // namespace

bool isBuiltInToneId(std::string_view id) {
  return id == "default" || id == "default_casual" || id == "default_formal";
}

std::string jsonStringOrEmpty(const Json& value, std::string_view member) {
  if (!value.is_object()) return {};
  const auto found = value.find(member);
  return found != value.end() && found->is_string() ? found->get<std::string>() : std::string();
}

ToneStats parseToneStats(const Json& value) {
  ToneStats stats;
  if (!value.is_object()) return stats;
  const auto found = value.find("stats");
  if (found == value.end() || !found->is_object()) return stats;
  if (const auto sent = found->find("messages_sent"); sent != found->end()) {
    if (!sent->is_number()) throw std::runtime_error("Invalid JSON number");
    stats.messagesSent = truncatedInt32(*sent);
  }
  if (const auto percent = found->find("sent_without_edits_percent");
      percent != found->end() && percent->is_number_integer()) {
    try {
      stats.sentWithoutEditsPercent = truncatedInt32(*percent);
    } catch (const std::runtime_error&) {
      // An integer beyond 32 bits is no percentage: left absent like any other odd value.
    }
  }
  return stats;
}

ToneCatalog parseToneCatalog(std::string_view body) {
  const Json reply = Json::parse(body);
  if (!reply.is_object()) throw std::runtime_error("Invalid Windows Tone catalog");
  const auto source = reply.find("source");
  const bool windows = source != reply.end() && source->is_string() && source->get<std::string>() == "windows";
  const auto apps = reply.find("apps");
  if (!windows || apps == reply.end() || !apps->is_array()) throw std::runtime_error("Invalid Windows Tone catalog");

  ToneCatalog catalog;
  catalog.stats = parseToneStats(reply);
  for (const Json& element : *apps) {
    if (!element.is_object()) throw std::runtime_error("Invalid Windows Tone catalog");
    ToneApp app;
    app.id = element.at("id").get<std::string>();
    app.name = element.at("name").get<std::string>();
    app.imageUrl = optionalString(element, "image_url");
    app.stats = parseToneStats(element);
    app.placeholders = readPlaceholders(element);
    const Json& tones = element.at("tones");
    if (!tones.is_null()) {
      if (!tones.is_array()) throw std::runtime_error("Invalid Windows Tone catalog");
      for (const Json& tone : tones) app.tones.push_back(readPreset(tone));
    }
    catalog.apps.push_back(std::move(app));
  }
  catalog.loaded = true;
  return catalog;
}

Json toneChangeBody(const ToneChange& change) {
  Json body = Json::object();
  body["source"] = "windows";
  if (change.kind == ToneChangeKind::registerApp) {
    body["id"] = change.appId;
    body["name"] = change.preset.name;
    return body;
  }
  body["app_id"] = change.appId;
  body[change.kind == ToneChangeKind::create ? "id" : "tone_id"] = change.preset.id;
  if (change.kind == ToneChangeKind::remove || change.kind == ToneChangeKind::refresh) return body;

  body["name"] = change.preset.name;
  body["is_in_use"] = change.kind == ToneChangeKind::select ? true : change.preset.inUse;
  if (change.kind != ToneChangeKind::create && change.kind != ToneChangeKind::update) return body;

  body["prompt"] = change.preset.prompt;
  if (!change.preset.sttModel.empty()) body["stt_model"] = change.preset.sttModel;
  const std::string& model = change.preset.postprocessModel;
  if (!model.empty()) {
    body["postprocess_model"] = model;
    body["model"] = model == "none" ? Json(nullptr) : Json(model);
  } else if (change.kind == ToneChangeKind::update) {
    // An update clears a model chosen before; a create simply leaves the backend's default.
    body["postprocess_model"] = nullptr;
    body["model"] = nullptr;
  }
  return body;
}

bool sameTonePreset(const TonePreset& a, const TonePreset& b) {
  return a.name == b.name && a.prompt == b.prompt && a.inUse == b.inUse && a.sttModel == b.sttModel &&
         a.postprocessModel == b.postprocessModel;
}

std::optional<TonePreset> findTonePreset(const ToneCatalog& catalog, std::string_view appId,
                                         std::string_view presetId) {
  const auto app =
      std::find_if(catalog.apps.begin(), catalog.apps.end(), [&](const ToneApp& a) { return a.id == appId; });
  if (app == catalog.apps.end()) return std::nullopt;
  const auto preset =
      std::find_if(app->tones.begin(), app->tones.end(), [&](const TonePreset& p) { return p.id == presetId; });
  if (preset == app->tones.end()) return std::nullopt;
  return *preset;
}

}  // namespace murmurquill
