#pragma once
// zlib's own gzip encoder and decoder, the reference that the framework's gzip framing and the
// HTTP client's bodies are checked against.

#include <string>

namespace zolt::testsupport {

// The data of a gzip stream; "<not gzip>" when zlib finds no complete, valid stream.
std::string Gunzip(const std::string& gzip);
std::string Gzip(const std::string& data);
// Raw deflate data (no framing) at level, with the window and memory level of the gzip streams.
std::string RawDeflate(const std::string& data, int level);

}  // namespace zolt::testsupport
