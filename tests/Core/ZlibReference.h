#pragma once
// zlib's own gzip encoder and decoder, the reference that the framework's gzip framing and the
// HTTP client's bodies are checked against.

#include <string>

namespace zolt::testing {

// The data of a gzip stream; "<not gzip>" when zlib finds no complete, valid stream.
std::string Gunzip(const std::string& gzip);
std::string Gzip(const std::string& data);

}  // namespace zolt::testing
