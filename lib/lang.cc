// The language file and the installed languages.
#include "lib/lang.h"

#include <cstdio>
#include <cstring>

#include "lib/path_obj.h"
#include "platform/os/os.h"

namespace {

// The code lang_code returns, valid until its next call; a file whose first line names none leaves
// the code last read.
struct language_code {
  char code[3] = "";
};
language_code g_language;

// VQPATH, or VQROOT when VQPATH is not set; false when neither is.
bool install_root(std::string* root) {
  bool found = false;
  *root = os_getenv("VQPATH", &found);
  if (!found) *root = os_getenv("VQROOT", &found);
  return found;
}

std::string upper2(const char* s) {
  std::string out;
  for (int i = 0; i < 2 && s[i] && s[i] != '\n' && s[i] != '\r'; ++i) {
    char c = s[i];
    out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  }
  return out;
}

}  // namespace

const char* lang_code() {
  std::string root;
  if (!install_root(&root)) return nullptr;
  std::FILE* f = std::fopen((root + "/install/vqlang.lst").c_str(), "r");
  if (f == nullptr) return nullptr;
  char line[128];
  if (std::fgets(line, sizeof line, f)) {
    std::size_t n = 0;
    while (n < 2 && line[n] && line[n] != '\n' && line[n] != '\r') ++n;
    if (n > 0) {
      std::memcpy(g_language.code, line, n);
      g_language.code[n] = '\0';
    }
  }
  std::fclose(f);
  return g_language.code;
}

int lang_set(const char* code) {
  std::string root;
  if (!install_root(&root)) return -1;
  std::FILE* f = std::fopen((root + "/install/vqlang.lst").c_str(), "w");
  if (f == nullptr) return -1;
  std::string text = code ? upper2(code) : "";
  int r = std::fputs(text.c_str(), f) < 0 ? -1 : 0;
  if (std::fclose(f) != 0) r = -1;
  return r;
}

std::vector<std::string> lang_list() {
  std::vector<std::string> out;
  std::string root;
  if (!install_root(&root)) return out;
  path_obj* p = path_new();
  if (p == nullptr) return out;
  path_set_dir(p, (root + "/DLL").c_str());
  path_set_pattern(p, "*.*");
  if (path_find_first(p) == 0) {
    do {
      if (p->kind == 1 && p->name[0] != '.') out.push_back(upper2(p->name));
    } while (path_find_next(p) == 0);
  }
  path_find_close(p);
  path_free(p);
  return out;
}
