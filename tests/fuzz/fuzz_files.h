// Scratch files of the fuzz targets: one directory per process under the temporary directory
// ($TMPDIR, which fuzz.sh points into its work directory and removes; else /tmp), into which a
// target writes its input to open it as a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

inline const std::string& fuzz_dir() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vq_fuzz_XXXXXX";
    const char* made = mkdtemp(tmpl.data());
    if (!made) std::abort();
    return std::string(made);
  }();
  return dir;
}

// Writes the bytes as the file `name` of the scratch directory; its full path.
inline std::string fuzz_write(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = fuzz_dir() + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return path;
}

inline void fuzz_remove(const std::string& name) { ::unlink((fuzz_dir() + "/" + name).c_str()); }

// Where a target writes its starting inputs at its start, when the runner names a directory.
inline void fuzz_seed(const std::string& name, const void* data, size_t size) {
  const char* dir = std::getenv("FUZZ_SEED_DIR");
  if (!dir) return;
  FILE* f = std::fopen((std::string(dir) + "/" + name).c_str(), "wb");
  if (!f) return;
  if (size > 0) std::fwrite(data, 1, size, f);
  std::fclose(f);
}
