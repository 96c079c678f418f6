// vq_ctbuild: builds CT archives (task archives, ct/dbschema.ct, global.ct, ct/domain.ct) from a
// readable JSON description, and dumps an archive as such a description.
//
//   vq_ctbuild build desc.json -o xbshist.ct [--ct-version 0x200] [--kernel-config kernel.json]
//   vq_ctbuild build tree.json -C ctroot       (a description with "archives")
//   vq_ctbuild dump xbshist.ct [--raw]
// The description format is told in tools/ct_describe.h.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <CLI/CLI.hpp>

#include "tools/ct_describe.h"
#include "tools/tool_usage.h"

namespace {

// Reads the whole file, or standard input when path is "-", then parses without exceptions and
// with comments allowed. ordered_json keeps keys in their written order. On failure, error gets a
// message and out may hold a discarded value.
bool read_description(const std::string& path, nlohmann::ordered_json* out, std::string* error) {
  std::stringstream text;
  if (path == "-") {
    text << std::cin.rdbuf();
  } else {
    std::ifstream in(path);
    if (!in) {
      *error = "cannot open " + path;
      return false;
    }
    text << in.rdbuf();
  }
  *out = nlohmann::ordered_json::parse(text.str(), nullptr, false, true);
  if (out->is_discarded()) {
    *error = path + ": not valid JSON";
    return false;
  }
  return true;
}

// Base 0 lets strtol read "0x200" as hex, "512" as decimal and a leading 0 as octal. ok needs the
// whole text consumed and a value in 1..0xFFFF: "0x200" gives 512, while "0x10000" and "12ab"
// fail. The returned value means nothing when ok is false.
uint16_t parse_version_option(const std::string& text, bool* ok) {
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 0);
  *ok = !text.empty() && *end == 0 && v > 0 && v <= 0xFFFF;
  return static_cast<uint16_t>(v);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Builds CT archives from JSON descriptions and dumps them as JSON"};
  app.require_subcommand(1);

  std::string description_path, output, root, version_text, kernel_config;
  CLI::App* build = app.add_subcommand("build", "build archives from a JSON description");
  build->add_option("description", description_path, "description file (- for standard input)")->required();
  auto* out_opt = build->add_option("-o,--output", output, "archive to write");
  auto* root_opt = build->add_option("-C,--root", root, "root directory of a several-archive description");
  // -o and -C cannot both be given; giving neither is caught after parsing, once the description
  // has been read.
  out_opt->excludes(root_opt);
  build->add_option("--ct-version", version_text, "archive version, 0x200 to 0x300 (overrides the description)");
  build->add_option("--kernel-config", kernel_config, "kernel server configuration whose tag names may be used");

  std::string archive;
  bool raw = false;
  CLI::App* dump = app.add_subcommand("dump", "print an archive as a JSON description");
  dump->add_option("archive", archive, "archive file")->required();
  dump->add_flag("--raw", raw, "every table as hex bytes");

  // A non-negative result from tool_parse ends the program with that code.
  if (int code = tool_parse(app, argc, argv); code >= 0) return code;

  std::string error;
  if (dump->parsed()) {
    nlohmann::ordered_json out;
    if (!ct_describe_dump(archive, raw, &out, &error)) {
      std::fprintf(stderr, "vq_ctbuild: %s\n", error.c_str());
      return 1;
    }
    std::cout << out.dump(2) << "\n";
    return 0;
  }

  // Zero stands for no --ct-version and is passed on as such. A text that fails
  // parse_version_option exits with 2, the code for a bad command line, while read and build
  // failures exit with 1.
  uint16_t version = 0;
  if (!version_text.empty()) {
    bool ok = false;
    version = parse_version_option(version_text, &ok);
    if (!ok) {
      std::fprintf(stderr, "vq_ctbuild: --ct-version %s is not a version\n", version_text.c_str());
      return 2;
    }
  }
  ct_tag_names names;
  // The kernel configuration is read before the description, so a bad one is reported even when
  // the description is also bad.
  if (!kernel_config.empty() && !ct_describe_kernel_tags(kernel_config, &names, &error)) {
    std::fprintf(stderr, "vq_ctbuild: %s: %s\n", kernel_config.c_str(), error.c_str());
    return 1;
  }
  nlohmann::ordered_json description;
  if (!read_description(description_path, &description, &error)) {
    std::fprintf(stderr, "vq_ctbuild: %s\n", error.c_str());
    return 1;
  }
  bool ok = false;
  // The options exclude each other, so at most one of root and output is set here, and the order
  // of these tests decides nothing.
  if (!root.empty()) {
    ok = ct_describe_build_tree(description, names, version, root, &error);
  } else if (!output.empty()) {
    ok = ct_describe_build_file(description, names, version, output, &error);
  } else {
    error = "give -o for one archive or -C for a several-archive description";
  }
  if (!ok) {
    std::fprintf(stderr, "vq_ctbuild: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
