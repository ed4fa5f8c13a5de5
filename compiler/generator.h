/* SPDX-License-Identifier: MIT */
// protoc-gen-quire: writes <name>.quire.h and <name>.quire.c for every .proto file protoc hands it.
#pragma once

#include <google/protobuf/compiler/code_generator.h>

#include <string>

namespace quire::compiler {

class Generator : public google::protobuf::compiler::CodeGenerator {
 public:
  bool Generate(const google::protobuf::FileDescriptor *file, const std::string &parameter,
                google::protobuf::compiler::GeneratorContext *context,
                std::string *error) const override;
  uint64_t GetSupportedFeatures() const override { return FEATURE_PROTO3_OPTIONAL; }
};

}  // namespace quire::compiler
