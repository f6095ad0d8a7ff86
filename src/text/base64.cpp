/*
 * Encodes bytes three at a time into four characters from a 64-symbol alphabet, padding the tail.
 */
#include "text/base64.hpp"

namespace qm::text {

std::string base64_encode(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  // Four characters per started group of three: 5 bytes reserve (5 + 2) / 3 * 4 = 8.
  encoded.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    unsigned group = static_cast<unsigned char>(bytes[at]) << 16 | static_cast<unsigned char>(bytes[at + 1]) << 8 |
                     static_cast<unsigned char>(bytes[at + 2]);
    for (int shift : {18, 12, 6, 0}) encoded.push_back(alphabet[(group >> shift) & 63]);
  }
  // One or two bytes left: their characters, then "=" for each byte missing.
  if (std::size_t left = bytes.size() - at; left > 0) {
    unsigned group = static_cast<unsigned char>(bytes[at]) << 16;
    if (left == 2) group |= static_cast<unsigned char>(bytes[at + 1]) << 8;
    encoded.push_back(alphabet[(group >> 18) & 63]);
    encoded.push_back(alphabet[(group >> 12) & 63]);
    // One byte left gives two characters and "=="; two bytes, such as "ab", give three characters
    // and one "=".
    encoded.push_back(left == 2 ? alphabet[(group >> 6) & 63] : '=');
    encoded.push_back('=');
  }
  return encoded;
}

}  // namespace qm::text
