// The catalogue tree, finding and reading catalogue files, and the global catalogue.
#include "lib/msgcat.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "lib/codepage.h"
#include "lib/lang.h"
#include "lib/msgcat_line.h"
#include "lib/path_obj.h"
#include "lib/text_format.h"
#include "platform/os/os.h"

namespace {

// The process's message catalogue and how catalogue files are found and read.
struct catalogue_state {
  msgcat* current = nullptr;               // the global catalogue, the tree msgcat_lookup reads
  std::int32_t insert_count = 0;           // keys added by the last load
  std::string override_dir;                // searched before VQPATH, VQROOT and ".."; "": none
  std::vector<std::uint32_t> translation;  // the byte translation of texts read; empty: none
};
catalogue_state g_catalogue;

int compare_keys(const std::string& a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a.c_str());
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (;; ++x, ++y) {
    int cx = (*x >= 'A' && *x <= 'Z') ? *x + 32 : *x;
    int cy = (*y >= 'A' && *y <= 'Z') ? *y + 32 : *y;
    if (cx != cy || cx == 0) return cy - cx;  // > 0 when b is higher
  }
}

std::string env_nonempty(const char* name) {
  bool found = false;
  std::string v = os_getenv(name, &found);
  return v;
}

// The catalogue file to open, or "" when none was found.
std::string find_catalogue(const char* name, const char* language) {
  std::string list = g_catalogue.override_dir;
  if (list.empty()) list = env_nonempty("VQPATH");
  if (list.empty()) list = env_nonempty("VQROOT");
  // Then the parent of the current directory, and beside the program: the build tree's msg/
  // (bin/../msg) or the installed share folder (bin/../share/vq/msg), so that a user who sets
  // neither variable still reads texts, not keys.
  if (list.empty()) {
    list = "..";
    const std::string program_dir = os_program_dir();
    if (!program_dir.empty()) list += ";" + program_dir + "/..;" + program_dir + "/../share/vq";
  }
  std::string lang;
  if (language) {
    lang = language;
  } else {
    const char* code = lang_code();
    lang = code ? code : "EN";
  }
  std::string relative = "msg/" + lang + "/" + name;
  if (std::strchr(name, '.') == nullptr) relative += ".txt";
  if (relative.size() > 127) return {};
  text_lower(relative.data());
  std::string found;
  if (path_obj* hit = path_search(list.c_str(), relative.c_str())) {
    found = path_native(hit);
    path_free(hit);
    return found;
  }
  // at last the bare name, with the extension txt, in the current directory
  if (path_obj* bare = path_parse(nullptr, name)) {
    path_set_type(bare, "txt");
    found = path_native(bare);
    path_free(bare);
  }
  return found;
}

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

int msgcat_insert(msgcat** tree, const std::string& key, const std::string& text) {
  try {
    msgcat** place = tree;
    while (*place) {
      int c = compare_keys((*place)->key, key.c_str());
      if (c == 0) {
        try {
          (*place)->text = text;
        } catch (const std::bad_alloc&) {
          (*place)->text = "Error";
          return -1;
        }
        return 0;
      }
      place = c < 0 ? &(*place)->left : &(*place)->right;
    }
    auto* node = new msgcat;
    node->key = key;
    node->text = text;
    *place = node;
    return 1;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

const char* msgcat_lookup_tree(const msgcat* tree, const char* key) {
  if (key == nullptr) return "";
  while (tree) {
    int c = compare_keys(tree->key, key);
    if (c == 0) return tree->text.c_str();
    tree = c < 0 ? tree->left : tree->right;
  }
  return key;
}

const char* msgcat_lookup(const char* key) { return msgcat_lookup_tree(g_catalogue.current, key); }

int msgcat_read_file(msgcat** tree, const char* name, const char* language) {
  g_catalogue.insert_count = 0;
  if (name == nullptr || *name == '\0') return -1;
  std::string file = find_catalogue(name, language);
  if (file.empty() || file.size() > 127) return -1;
  std::unique_ptr<std::FILE, file_closer> f(std::fopen(file.c_str(), "r"));
  if (!f) return -1;
  char buf[MSGCAT_LINE_PIECE + 1];
  std::string key, text;
  while (std::fgets(buf, sizeof buf, f.get())) {
    std::size_t n = std::strcspn(buf, "\n");
    if (n > 0 && buf[n - 1] == '\r') --n;  // a line ended by carriage return and line feed
    for (std::size_t i = 0; i < n; ++i)
      if (buf[i] == '\t') buf[i] = ' ';
    if (!msgcat_parse_line(std::string_view(buf, n), &key, &text)) continue;
    if (!g_catalogue.translation.empty()) {
      for (char& c : text) c = static_cast<char>(g_catalogue.translation[static_cast<unsigned char>(c)]);
    }
    int r = msgcat_insert(tree, key, text);
    if (r < 0) return -1;
    g_catalogue.insert_count += r;
  }
  return g_catalogue.insert_count;
}

int msgcat_load(const char* name) { return msgcat_read_file(&g_catalogue.current, name, nullptr); }

msgcat* msgcat_load_tree(msgcat* tree, const char* name) {
  msgcat_read_file(&tree, name, nullptr);
  return tree;
}

msgcat* msgcat_load_tree_lang(msgcat* tree, const char* name, const char* language) {
  msgcat_read_file(&tree, name, language);
  return tree;
}

std::int32_t msgcat_insert_count() { return g_catalogue.insert_count; }

msgcat* msgcat_current() { return g_catalogue.current; }

void msgcat_set_current(msgcat* tree) { g_catalogue.current = tree; }

void msgcat_free(msgcat* tree) {
  if (tree == g_catalogue.current) g_catalogue.current = nullptr;
  std::vector<msgcat*> stack;  // the tree is unbalanced: no recursion
  if (tree) stack.push_back(tree);
  while (!stack.empty()) {
    msgcat* n = stack.back();
    stack.pop_back();
    if (n->left) stack.push_back(n->left);
    if (n->right) stack.push_back(n->right);
    delete n;
  }
}

void msgcat_set_dir(const char* directory) {
  g_catalogue.override_dir = directory ? directory : "";
  if (g_catalogue.override_dir.size() > 511) g_catalogue.override_dir.resize(511);
}

void msgcat_set_translation(const std::uint32_t* table) {
  if (table) {
    g_catalogue.translation.assign(table, table + 256);
  } else {
    g_catalogue.translation.clear();
  }
}

int msgcat_init(const char* name) {
  if (codepage_init() != 0) dbcs_set_mode(false);
  console_codepage_setup();
  g_catalogue.current = nullptr;  // a new tree; the old one is not freed, callers may still hold it
  int master = msgcat_load("master");
  int named = msgcat_load(name);
  if (named < 0) return -1;
  return (master < 0 ? 0 : master) + named;
}

int codepage_check(const char* language) {
  if (language == nullptr) return 1;
  std::string lang(language, strnlen(language, 9));
  if (lang.size() == 2 && (lang[0] == 'E' || lang[0] == 'e') && (lang[1] == 'N' || lang[1] == 'n')) return 0;
  std::string key = lang + "_CODEPAGES";
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  std::string text = msgcat_lookup(key.c_str());
  if (text.size() > 259) text.resize(259);
  return text.find(std::to_string(codepage_ansi())) != std::string::npos ? 0 : 1;
}
