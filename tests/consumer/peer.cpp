// SPDX-License-Identifier: MIT
// libprotobuf's side of the delimited round trip: reads the stream quire wrote (argv[1]), checks
// every frame, and writes the same messages as its own delimited stream (argv[2]).
#include <google/protobuf/io/zero_copy_stream_impl.h>
#include <google/protobuf/util/delimited_message_util.h>

#include <fstream>
#include <iostream>
#include <string>

#include "consumer/greeting.pb.h"

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  std::ifstream in(argv[1], std::ios::binary);
  google::protobuf::io::IstreamInputStream input(&in);
  std::ofstream out(argv[2], std::ios::binary);
  google::protobuf::io::OstreamOutputStream output(&out);
  for (int i = 0;; ++i) {
    consumer::Greeting greeting;
    bool clean_eof = false;
    if (!google::protobuf::util::ParseDelimitedFromZeroCopyStream(&greeting, &input, &clean_eof)) {
      if (clean_eof && i == 3) break;
      std::cerr << "peer: frame " << i << " does not parse\n";
      return 1;
    }
    if (greeting.text() != "frame " + std::to_string(i) || greeting.numbers_size() != i ||
        greeting.sent().seconds() != i || greeting.sent().nanos() != 5 ||
        greeting.reply_code() != i) {
      std::cerr << "peer: frame " << i << " differs: " << greeting.ShortDebugString() << "\n";
      return 1;
    }
    if (!google::protobuf::util::SerializeDelimitedToZeroCopyStream(greeting, &output)) return 1;
  }
  std::cout << "peer (libprotobuf): 3 delimited frames read and written\n";
  return 0;
}
