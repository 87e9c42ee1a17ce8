// Huffman: canonical Huffman codes from symbol counts, the code table as stored in a blob, and
// fast symbol decoding through a lookup table (short codes) and a tree (long codes).
#pragma once

#include "BitStuffer2.h"
#include "Defines.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace RavuNS {

// Code table in a blob (little-endian signed 32-bit integers):
//   table version (4 written, 2 and above read), size (histogram entries), i0, i1 (the stored,
//   cyclic range: position i stands for symbol i, or i - size when i >= size), a simple
//   bit-stuffed block of the i1 - i0 code lengths (bit order of the blob's version), then the
//   codes of the range's symbols with a length above 0, most significant bit first, packed into
//   32-bit words from the top down, each word little-endian, the last word stored whole.
// Codes are at most 32 bits long; symbols are histogram indexes below maxHistogramSize.
class RAVU_CLASS Huffman {
public:
  // (code length, code): the low `length` bits of code, most significant first in the stream.
  typedef std::pair<unsigned short, unsigned int> CodeEntry;

  Huffman() = default;
  ~Huffman() { Clear(); }
  Huffman(const Huffman&) = delete;
  Huffman& operator=(const Huffman&) = delete;

  // Builds canonical codes for the histogram (one code table entry per histogram entry; counts
  // of 0 or less get no code). Fails for an empty histogram or one of maxHistogramSize entries or
  // more, fewer than two used symbols, or a code longer than 32 bits. A failed allocation
  // throws std::bad_alloc after the partial tree is released (the front turns it into status 1).
  bool ComputeCodes(const std::vector<int>& histo);

  // Bytes of the code table plus the coded data for these counts with the current codes (the
  // coded words and one padding word), and 8 * byteCount / number of coded symbols. Fails when the
  // histogram does not fit the code table, a counted symbol has no code, nothing is counted, or
  // the size exceeds 2^31 - 1 (the blob's size field).
  bool ComputeCompressedSize(const std::vector<int>& histo, int& byteCount,
                             double& avgBitsPerSymbol) const;

  // Bytes that WriteCodeTable will write.
  bool ComputeNumBytesCodeTable(int& byteCount) const;

  // Installs codes made elsewhere; fails for an empty list or one of maxHistogramSize or more.
  bool SetCodes(const std::vector<CodeEntry>& codeTable);
  const std::vector<CodeEntry>& GetCodes() const { return m_codeTable; }

  // The cyclic range [i0, i1) of used symbols (i1 may exceed the size when the longest run of
  // unused symbols lies inside the table) and the longest code length over it (1 to 32).
  bool GetRange(int& i0, int& i1, int& maxCodeLength) const;

  // Writes the code table in the given blob version's bit order and advances the cursor.
  bool WriteCodeTable(Byte** ppByte, int version) const;
  // Writes the codes of positions i0..i1-1 (the last part of the code table).
  bool BitStuffCodes(Byte** ppByte, int i0, int i1) const;

  // Reads a code table, advancing the cursor and reducing the bytes remaining. Hostile input
  // gives false (bad header, lengths above 32, truncation, allocation failure).
  bool ReadCodeTable(const Byte** ppByte, uint64_t& nBytesRemaining, int version);
  // Reads the codes of positions i0..i1-1 into the code table, whose lengths are already set.
  bool BitUnStuffCodes(const Byte** ppByte, uint64_t& nBytesRemaining, int i0, int i1);

  // Replaces the codes by canonical codes of the same lengths: longest codes first, and within a
  // length the lower symbol first, so the longest codes start with the all-zero code.
  bool ConvertCodesToCanonical();

  // Builds the decode lookup table (indexed by the next lutBitsUsed = min(longest code, 12) bits)
  // and, for longer codes, the tree. Fails when GetRange fails. A failed allocation throws; what
  // was built is owned by the object and released by Clear or the destructor.
  bool BuildTreeFromCodes(int& lutBitsUsed);

  // Decodes one symbol. ppWord points at the current 32-bit word of the coded data (4 bytes,
  // little-endian, any alignment), nBytesRemaining counts the bytes from that word on, bitPos is
  // the position within the word counted from its most significant bit (0..31). On success all
  // three move past the code (a finished word advances ppWord by 4 bytes).
  bool DecodeSymbol(const Byte** ppWord, uint64_t& nBytesRemaining, int& bitPos, int lutBitsUsed,
                    int& symbol) const;

  // The same as DecodeSymbol, with the same results and failures. While 16 bytes or more remain
  // from the current word every bit a code can need lies within them, so a code of at most
  // lutBitsUsed bits is answered here from one lookup without the length tests; longer codes,
  // the last bytes of the data and unexpected arguments go to DecodeSymbol.
  bool DecodeSymbolFast(const Byte** ppWord, uint64_t& nBytesRemaining, int& bitPos,
                        int lutBitsUsed, int& symbol) const {
    if (nBytesRemaining >= 16 && lutBitsUsed == m_lutBitsBuilt && lutBitsUsed > 0 && *ppWord &&
        (unsigned int)bitPos < 32) {
      const Byte* p = *ppWord;
      const uint64_t both = ((uint64_t)ReadLE<uint32_t>(p) << 32) | ReadLE<uint32_t>(p + 4);
      const std::pair<short, short> entry =
          m_decodeLut[(size_t)((both << bitPos) >> (64 - lutBitsUsed))];
      if (entry.first >= 0) {
        const int pos = bitPos + entry.first;
        const int step = pos >> 5; // 0 or 1: no code is longer than 32 bits
        *ppWord = p + 4 * step;
        nBytesRemaining -= 4 * (uint64_t)step;
        bitPos = pos & 31;
        symbol = entry.second;
        return true;
      }
    }
    return DecodeSymbol(ppWord, nBytesRemaining, bitPos, lutBitsUsed, symbol);
  }

  // Decodes up to count symbols as count calls of DecodeSymbol would, storing each as the byte
  // (symbol - offset) mod 256 in out. Returns the number decoded: fewer than count when the next
  // symbol fails to decode, with the cursor, count and bit position just before it; the bytes of
  // out beyond those decoded may then have been overwritten. While 16 bytes or more remain, short
  // codes come from a 64-bit bit buffer, up to five symbols per lookup.
  int64_t DecodeSymbols(const Byte** ppWord, uint64_t& nBytesRemaining, int& bitPos,
                        int lutBitsUsed, int offset, Byte* out, int64_t count) const;

  void ClearTree();
  void Clear();

  struct Node {
    int64_t weight = 0; // negated count; 64-bit so that sums of large counts never wrap
    short symbol = -1;  // -1 for an inner node
    Node* child0 = nullptr; // taken on a 0 bit
    Node* child1 = nullptr; // taken on a 1 bit

    Node() = default;
    Node(short sym, int64_t w) : weight(w), symbol(sym) {}
    Node(Node* c0, Node* c1) : weight(c0->weight + c1->weight), child0(c0), child1(c1) {}

    // Stores (depth, path code) at the symbol of every leaf below; fails where a code would
    // exceed 32 bits.
    bool TreeToLUT(unsigned short depth, unsigned int code,
                   std::vector<CodeEntry>& codeTable) const;
    // Deletes every node below this one and decreases the counter once per deleted node.
    void FreeTree(int& n);
  };

  static const int kMaxHistogramSize = 32768;
  static const int kMaxLutBits = 12;

private:
  int m_maxHistogramSize = kMaxHistogramSize;
  std::vector<CodeEntry> m_codeTable;
  std::vector<std::pair<short, short>> m_decodeLut; // (length, symbol); (-1, -1) where no code
  // Per 12-bit window of the stream: the up to five codes that lie wholly within it, as the
  // low bytes of their symbols in bits 0-39, their count in bits 40-42 (0 where the first code
  // is longer than lutBitsUsed), the first code's length in bits 44-47 and the lengths' sum in
  // bits 60-63 (taken with a single shift).
  std::vector<uint64_t> m_multiLut;
  int m_maxLutBits = kMaxLutBits;
  int m_lutBitsBuilt = 0; // bits of m_decodeLut's index (1 to 12) once built, else 0
  int m_treeSkipBits = 0; // leading bits shared by all long codes, not held in the tree
  Node* m_root = nullptr;

  int CyclicIndex(int i) const {
    const int size = (int)m_codeTable.size();
    return i < size ? i : i - size;
  }
};

} // namespace RavuNS
