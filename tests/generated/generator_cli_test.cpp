// SPDX-License-Identifier: MIT
// protoc-gen-quire on the command line, through protoc: what it leaves out with a warning (groups
// under omit_groups, extensions), what it reports (C name collisions, unknown options), and that it
// writes files whose paths mirror the .proto paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "quire.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status;
  std::string output;  // stdout and stderr together
};

// Runs protoc over one file below the test proto root (or `root`) into a fresh directory.
Outcome generate(const std::string &proto, const std::string &options, const fs::path &out,
                 const std::string &root = QUIRE_PROTO_ROOT) {
  fs::remove_all(out);
  fs::create_directories(out);
  const fs::path log = out / "protoc.log";
  std::string command = std::string(QUIRE_PROTOC) + " --plugin=protoc-gen-quire=" + QUIRE_PLUGIN +
                        " --quire_out=" + out.string() + " -I" + root + " ";
  if (!options.empty()) command += "--quire_opt=" + options + " ";
  command += proto + " > " + log.string() + " 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  return {status, text.str()};
}

std::string read(const fs::path &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const fs::path scratch = QUIRE_SCRATCH_DIR;

TEST(GeneratorCommandLine, GroupsAreGeneratedAsMarkedMessageFields) {
  const Outcome run = generate("invalid/group.proto", "", scratch / "group");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("warning"), std::string::npos) << run.output;
  const std::string source = read(scratch / "group" / "invalid" / "group.quire.c");
  // The field under protoc's lowercase name, typed by the nested group type, and marked.
  EXPECT_NE(source.find("{\"legacy\", 2u,"), std::string::npos) << source;
  EXPECT_NE(source.find("&invalid__HasGroup__Legacy_descriptor"), std::string::npos) << source;
  EXPECT_NE(source.find("invalid__HasGroup_group_fields[3] = {0u, 1u, 0u}"), std::string::npos)
      << source;
}

TEST(GeneratorCommandLine, OmitGroupsLeavesThemOutWithAWarning) {
  const Outcome run = generate("invalid/group.proto", "omit_groups", scratch / "omit");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("warning"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("invalid.HasGroup.legacy"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("no longer needed"), std::string::npos) << run.output;
  const std::string source = read(scratch / "omit" / "invalid" / "group.quire.c");
  EXPECT_NE(source.find("\"before\""), std::string::npos);
  EXPECT_NE(source.find("\"after\""), std::string::npos);
  EXPECT_EQ(source.find("\"legacy\""), std::string::npos);
}

TEST(GeneratorCommandLine, ExtensionsAreSkippedWithAWarning) {
  const Outcome run = generate("invalid/extend.proto", "", scratch / "extend");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("extension invalid.added skipped"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("extension invalid.Holder.nested_added skipped"), std::string::npos)
      << run.output;
  const std::string source = read(scratch / "extend" / "invalid" / "extend.quire.c");
  EXPECT_EQ(source.find("added"), std::string::npos);
}

TEST(GeneratorCommandLine, CollidingCNamesFail) {
  const Outcome run = generate("invalid/collision.proto", "", scratch / "collision");
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.output.find("invalid__Thing_init"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("message invalid.Thing_init"), std::string::npos) << run.output;
}

TEST(GeneratorCommandLine, UnknownOptionsFail) {
  // A link prefix lands in C identifiers, so anything but an identifier is refused.
  for (const char *option :
       {"no_such_option", "link_prefix=", "link_prefix=9x", "link_prefix=a-b"}) {
    SCOPED_TRACE(option);
    const Outcome run = generate("qt/common/common.proto", option, scratch / "option");
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("unknown option"), std::string::npos) << run.output;
  }
}

TEST(GeneratorCommandLine, VersionIsQuireVersion) {
  const fs::path log = scratch / "version.log";
  fs::create_directories(scratch);
  const std::string command = std::string(QUIRE_PLUGIN) + " --version > " + log.string();
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(read(log), "protoc-gen-quire " QUIRE_VERSION "\n");
}

TEST(GeneratorCommandLine, OutputPathsMirrorTheProtoPath) {
  const Outcome run = generate("qt/p3/types.proto", "", scratch / "paths");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(fs::exists(scratch / "paths" / "qt" / "p3" / "types.quire.h"));
  EXPECT_TRUE(fs::exists(scratch / "paths" / "qt" / "p3" / "types.quire.c"));
  const std::string header = read(scratch / "paths" / "qt" / "p3" / "types.quire.h");
  EXPECT_NE(header.find("#include \"qt/common/common.quire.h\""), std::string::npos);
}

// A message's compiled encoders grow with its fields faster than the C compiler copes with; wide
// messages get none and their generated source stays proportionate: descriptor rows and decode
// tables, a few hundred bytes a field.
TEST(GeneratorCommandLine, WideMessagesGetNoCompiledEncoders) {
  const fs::path root = scratch / "wide_proto";
  fs::create_directories(root);
  constexpr int kWidth = 10000;
  {
    std::ofstream proto(root / "wide.proto");
    proto << "syntax = \"proto3\";\nmessage Item { int32 a = 1; }\nmessage Wide {\n";
    const char *kinds[] = {"int32", "string", "optional sint64", "repeated fixed32", "Item"};
    for (int i = 1; i <= kWidth; ++i)
      proto << "  " << kinds[i % 5] << " f" << i << " = " << i << ";\n";
    // Wide enough to lose only the pack within bounds, which doubles the compiler's work.
    proto << "}\nmessage Middle {\n";
    for (int i = 1; i <= 600; ++i)
      proto << "  int32 m" << i << " = " << i << ";\n";
    proto << "}\nmessage Narrow { Wide wide = 1; Item item = 2; Middle middle = 3; }\n";
  }
  const Outcome run = generate("wide.proto", "", scratch / "wide", root.string());
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string source = read(scratch / "wide" / "wide.quire.c");
  EXPECT_EQ(source.find("Wide_speed_pack"), std::string::npos);
  EXPECT_EQ(source.find("Wide_speed_release_fields"), std::string::npos);
  EXPECT_NE(source.find("Wide_speed = {(uint32_t)sizeof(quire_speed_tables), NULL, NULL, "
                        "&Wide_decode, NULL, NULL};"),
            std::string::npos);
  EXPECT_LT(source.size(), size_t{400} * kWidth);
  // The narrow message keeps its own and reaches the wide one through the library.
  EXPECT_NE(source.find("static size_t Narrow_speed_pack("), std::string::npos);
  EXPECT_NE(source.find("&Wide_descriptor, quire_message_pack, quire_p)"), std::string::npos);
  EXPECT_NE(source.find("static size_t Middle_speed_pack("), std::string::npos);
  EXPECT_EQ(source.find("Middle_speed_pack_within"), std::string::npos);
  EXPECT_NE(source.find("Middle_speed_release_fields, NULL};"), std::string::npos);
  EXPECT_NE(source.find("static size_t Narrow_speed_pack_within("), std::string::npos);
  EXPECT_NE(source.find("&Middle_descriptor, NULL, quire_p, quire_end)"), std::string::npos);
}

// Paths land in the banner comment, in #include lines and in the #error strings of the version
// check. Those that an #include can carry are written so that the code compiles; the rest fail
// generation with the reason, and so does a file that imports one.
TEST(GeneratorCommandLine, FilePathsAreWrittenSafelyOrRefused) {
  const fs::path root = scratch / "paths_root";
  fs::remove_all(root);
  const std::string item = read(fs::path(QUIRE_PROTO_ROOT) / "paths" / "item.proto");
  const size_t body = item.find('\n', item.find("syntax")) + 1;
  auto write = [&](const std::string &path, const std::string &package, const std::string &import) {
    fs::create_directories((root / path).parent_path());
    std::ofstream out(root / path);
    out << item.substr(0, body) << "package " << package << ";\n";
    if (!import.empty()) {
      out << "import \"";
      for (char c : import)
        out << (c == '\n' ? "\\n" : c == '"' || c == '\\' ? std::string{'\\', c} : std::string{c});
      out << "\";\n";
    }
    out << item.substr(body);
  };
  auto generated_files = [](const fs::path &dir) {
    size_t count = 0;
    for (const auto &entry : fs::recursive_directory_iterator(dir))
      count += entry.is_regular_file() && entry.path().filename() != "protoc.log" ? 1 : 0;
    return count;
  };

  // Each imports the one before it, so its path is also in the next one's #include line.
  const std::vector<std::string> good = {"ends*/it's.proto", "opens/*a/comment.proto",
                                         "q?/one?.proto", "plain/last.proto"};
  std::string protos;
  for (size_t i = 0; i < good.size(); ++i) {
    write(good[i], "good" + std::to_string(i), i == 0 ? "" : good[i - 1]);
    protos += " \"" + good[i] + "\"";
  }
  const fs::path out = scratch / "paths_out";
  const Outcome run = generate(protos, "", out, root.string());
  ASSERT_EQ(run.status, 0) << run.output;
  for (const std::string &path : good) {
    SCOPED_TRACE(path);
    const fs::path source = out / (path.substr(0, path.size() - 6) + ".quire.c");
    const fs::path log = scratch / "paths_cc.log";
    const std::string compile = std::string(QUIRE_C_COMPILER) +
                                " -std=c99 -pedantic -Wall -Wextra -Werror -c -o /dev/null -I" +
                                QUIRE_INCLUDE_DIR + " -I" + out.string() + " \"" + source.string() +
                                "\" > " + log.string() + " 2>&1";
    EXPECT_EQ(std::system(compile.c_str()), 0) << read(log);
  }

  struct Bad {
    std::string path, reason;
  };
  const Bad bad[] = {{"quote\"d.proto", "a double quote"},
                     {"back\\slash.proto", "a backslash"},
                     {"new\nline.proto", "line break"},
                     {"tri?\?/graph.proto", "a trigraph"}};
  for (size_t i = 0; i < std::size(bad); ++i) {
    SCOPED_TRACE(bad[i].path);
    const std::string importer = "imports/" + std::to_string(i) + ".proto";
    write(bad[i].path, "bad" + std::to_string(i), "");
    write(importer, "importer" + std::to_string(i), bad[i].path);
    // Single quotes for the shell: none of these paths holds one.
    for (const std::string &path : {bad[i].path, importer}) {
      const Outcome refused = generate("'" + path + "'", "", scratch / "bad_out", root.string());
      EXPECT_NE(refused.status, 0);
      EXPECT_NE(refused.output.find(bad[i].reason), std::string::npos) << refused.output;
      EXPECT_NE(refused.output.find("#include"), std::string::npos) << refused.output;
      EXPECT_EQ(generated_files(scratch / "bad_out"), 0u);
    }
  }
}

}  // namespace
