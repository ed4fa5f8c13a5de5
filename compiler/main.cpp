// SPDX-License-Identifier: MIT
#include <google/protobuf/compiler/plugin.h>

#include <cstdio>
#include <cstring>

#include "generator.h"
#include "quire.h"

// Prints the plugin's version and exits with zero when --version is the only argument; otherwise
// hands a Generator to PluginMain and returns its exit status.
int main(int argc, char *argv[]) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("protoc-gen-quire %s\n", QUIRE_VERSION);
    return 0;
  }
  quire::compiler::Generator generator;
  return google::protobuf::compiler::PluginMain(argc, argv, &generator);
}
