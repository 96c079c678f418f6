// The kernel configuration file: JSON read with nlohmann-json into vk_config.
//
// {
//   "environment": {"VQDOMAIN": "PLANT", "VQAPP": "/srv/vq"},
//   "limits": {"messages": 4096, "heap_bytes": 4194304},
//   "tags": [{"ref": "1:11", "type": "analog", "name": "minute", "value": 0},
//            {"ref": "3:1", "type": "message", "capacity": 80, "value": "text"},
//            {"ref": "5:1", "type": "mailbox", "depth": 1000, "owner": "XBS_ARCV"}],
//   "tasks": [{"name": "XBS_ARCV", "description": "", "ct_directory": "/srv/vq", "arguments": "-L 1",
//              "status_tag": "1:20", "message_tag": "3:20"}],
//   "timers": [{"ref": "1:11", "kind": "minute"}, {"ref": "1:10", "kind": "tick", "period_ms": 1000}]
// }
#include "platform/kernel/kernel_config.h"

#include <charconv>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/kernel/kernel.h"

namespace {

using json = nlohmann::json;

// The error carried from bad up to vk_config_parse; within catches it on the way to put the
// entry's label in front.
struct bad_config {
  std::string text;
};

[[noreturn]] void bad(const std::string& text) { throw bad_config{text}; }

vk_ref ref_of(const json& j, const char* what) {
  vk_ref r;
  // Anything but a string, such as the number 5, is refused before parsing.
  if (!j.is_string() || !vk_ref_parse(j.get<std::string>(), &r)) bad(std::string(what) + ": a reference \"a:b\" expected");
  return r;
}

int16_t type_of(const json& j) {
  // The position in names is the type number, matching VK_DIGITAL 0 to VK_MAILBOX 5: "float" gives
  // 2. Names match exactly, so "Float" or 6 falls through to the error.
  static const char* names[] = {"digital", "analog", "float", "message", "long", "mailbox"};
  if (j.is_number_integer()) {
    int v = j.get<int>();
    if (v >= 0 && v <= 5) return int16_t(v);
  } else if (j.is_string()) {
    for (int i = 0; i < 6; ++i)
      if (j.get<std::string>() == names[i]) return int16_t(i);
  }
  bad("type " + j.dump() + " is not one of digital, analog, float, message, long, mailbox (or 0..5)");
}

// A key the file gives that the server does not read is a typing error: refused, named, with the
// keys that object may hold, so that a default is never taken in its place unseen.
void known_keys_only(const json& object, std::initializer_list<const char*> known, const std::string& where) {
  // An empty where gives a message without a prefix; the entry loops pass an empty one because
  // within adds the label.
  const std::string head = where.empty() ? "" : where + ": ";
  if (!object.is_object()) bad(head + "a JSON object expected");
  // The first key not in known throws, and the message lists every known key: a tag entry with
  // "cap" reports unknown key "cap".
  for (auto& [key, value] : object.items()) {
    bool found = false;
    for (const char* k : known) found = found || key == k;
    if (found) continue;
    std::string list;
    for (const char* k : known) list += std::string(list.empty() ? "" : ", ") + k;
    bad(head + "unknown key \"" + key + "\" (known: " + list + ")");
  }
}

// How an error names an entry of a list: by its own text under that key when it has one ("tag
// 1:20", "task XBS_ARCV"), else by its place ("tags entry 3").
std::string entry_label(const json& entry, const char* kind, const char* id_key, const char* list, size_t index) {
  // The id is used only when it is a string; otherwise the third entry of tags is named "tags
  // entry 3", since index counts from 0.
  if (entry.is_object() && entry.contains(id_key) && entry[id_key].is_string())
    return std::string(kind) + " " + entry[id_key].get<std::string>();
  return std::string(list) + " entry " + std::to_string(index + 1);
}

// Runs the parse of one entry; its errors name the entry first.
template <class F>
void within(const std::string& label, F&& parse_entry) {
  try {
    // Labels stack: a capacity of 70000 in tag 1:20 reports "tag 1:20: capacity: out of range".
    parse_entry();
  } catch (const bad_config& e) {
    bad(label + ": " + e.text);
  }
}

template <class T>
T number_of(const json& j, const char* what, T lo, T hi) {
  // Only JSON integers pass, so 1.5 or "10" is refused; the bounds are compared as long long, so a
  // negative value against unsigned bounds is still out of range.
  if (!j.is_number_integer()) bad(std::string(what) + ": an integer expected");
  long long v = j.get<long long>();
  if (v < (long long)lo || v > (long long)hi) bad(std::string(what) + ": out of range");
  return T(v);
}

std::string text_of(const json& j, const char* what) {
  if (!j.is_string()) bad(std::string(what) + ": a text expected");
  return j.get<std::string>();
}

void parse(const json& root, vk_config* c) {
  if (!root.is_object()) bad("the configuration must be a JSON object");
  // Sections are read as environment, limits, tags, tasks, timers; shapes and ranges are checked
  // here, but nothing ties a mailbox owner or a status tag to another entry.
  known_keys_only(root, {"environment", "limits", "tags", "tasks", "timers"}, "");
  if (root.contains("environment")) {
    // Every environment value must be a text; a number there throws.
    for (auto& [k, v] : root["environment"].items()) c->environment.emplace_back(k, text_of(v, "environment value"));
  }
  if (root.contains("limits")) {
    const json& l = root["limits"];
    known_keys_only(l, {"messages", "heap_bytes"}, "limits");
    // A missing limit keeps the default vk_config already holds.
    if (l.contains("messages")) c->max_messages = number_of<uint32_t>(l["messages"], "limits.messages", 1, 1000000);
    if (l.contains("heap_bytes"))
      c->heap_bytes = number_of<uint32_t>(l["heap_bytes"], "limits.heap_bytes", 1024, 1u << 30);
  }
  // A missing list reads as empty.
  const json tags = root.value("tags", json::array());
  for (size_t i = 0; i < tags.size(); ++i) {
    const json& t = tags[i];
    within(entry_label(t, "tag", "ref", "tags", i), [&] {
      known_keys_only(t, {"ref", "type", "name", "value", "capacity", "depth", "owner"}, "");
      vk_tag_config k;
      k.ref = ref_of(t.value("ref", json()), "ref");
      // A tag without a type is analog.
      k.type = type_of(t.value("type", json("analog")));
      k.name = t.value("name", std::string());
      // A message tag needs a text value; every other type takes any JSON number as a double, so
      // 1.5 passes for a digital tag here.
      if (t.contains("value")) {
        if (k.type == VK_MESSAGE) k.text = text_of(t["value"], "message tag value");
        else if (t["value"].is_number()) k.number = t["value"].get<double>();
        else bad("a number expected as value");
      }
      // capacity and depth are taken for any type, each within 1..65535.
      if (t.contains("capacity")) k.capacity = number_of<uint16_t>(t["capacity"], "capacity", 1, 65535);
      if (t.contains("depth")) k.depth = number_of<uint16_t>(t["depth"], "depth", 1, 65535);
      k.owner = t.value("owner", std::string());
      c->tags.push_back(k);
    });
  }
  const json tasks = root.value("tasks", json::array());
  for (size_t i = 0; i < tasks.size(); ++i) {
    const json& t = tasks[i];
    within(entry_label(t, "task", "name", "tasks", i), [&] {
      known_keys_only(t, {"name", "description", "ct_directory", "arguments", "status_tag", "message_tag"},
                      "");
      vk_task_config k;
      k.name = text_of(t.value("name", json()), "task name");
      k.description = t.value("description", std::string());
      k.ct_directory = t.value("ct_directory", std::string());
      k.arguments = t.value("arguments", std::string());
      if (t.contains("status_tag")) k.status_tag = ref_of(t["status_tag"], "status_tag");
      if (t.contains("message_tag")) k.message_tag = ref_of(t["message_tag"], "message_tag");
      c->tasks.push_back(k);
    });
  }
  const json timers = root.value("timers", json::array());
  for (size_t i = 0; i < timers.size(); ++i) {
    const json& t = timers[i];
    within(entry_label(t, "timer", "ref", "timers", i), [&] {
      known_keys_only(t, {"ref", "kind", "period_ms"}, "");
      vk_timer_config k;
      k.ref = ref_of(t.value("ref", json()), "ref");
      k.kind = t.value("kind", std::string("tick"));
      // The default period follows the kind (60000 ms for minute, 1000 otherwise); an explicit
      // period_ms overrides it even for minute. The kind text is not checked here.
      k.period_ms = k.kind == "minute" ? 60000 : 1000;
      if (t.contains("period_ms")) k.period_ms = number_of<uint32_t>(t["period_ms"], "period_ms", 1, 86400000);
      c->timers.push_back(k);
    });
  }
}

}  // namespace

bool vk_config_parse(const std::string& json_text, vk_config* config, std::string* error) {
  vk_config c;
  // Parsed into a local, so *config is left untouched by any failure.
  try {
    parse(json::parse(json_text), &c);
  } catch (const bad_config& e) {
    if (error) *error = e.text;
    return false;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
  *config = std::move(c);
  return true;
}

bool vk_config_load(const std::string& path, vk_config* config, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  if (!vk_config_parse(ss.str(), config, error)) {
    // The file's path goes in front of the parse error.
    if (error) *error = path + ": " + *error;
    return false;
  }
  return true;
}

bool vk_ref_parse(const std::string& text, vk_ref* ref) {
  // Splits at the first colon, so "1:2:3" fails because "2:3" is not a whole number.
  size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  auto half = [](const std::string& s, uint16_t* out) {
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Each half must be one decimal integer from -1 to 65535 that uses all its text: an empty
    // half, a leading '+' or spaces are refused. -1 is stored as 65535, so "1:-1" gives index
    // 65535.
    if (ec != std::errc() || p != s.data() + s.size() || s.empty() || v < -1 || v > 65535) return false;
    *out = uint16_t(v);
    return true;
  };
  vk_ref r;
  if (!half(text.substr(0, colon), &r.type) || !half(text.substr(colon + 1), &r.index)) return false;
  *ref = r;
  return true;
}

std::string vk_ref_text(vk_ref ref) {
  // 65535 is shown as -1, so a ref parsed from "1:-1" prints as "1:-1" again, while 65534 prints
  // as 65534.
  return std::to_string(int16_t(ref.type) == -1 ? -1 : int(ref.type)) + ":" +
         std::to_string(int16_t(ref.index) == -1 ? -1 : int(ref.index));
}
