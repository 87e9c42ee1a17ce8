// Huffman: code construction, canonical codes, code tables and symbol decoding.
#include "Huffman.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>

namespace RavuNS {

namespace {

// Mask of the low len bits, len from 0 to 32 (64-bit so that 32 needs no special case).
inline uint64_t LowMask(int len) { return (1ull << len) - 1; }

void DeleteTree(Huffman::Node* node) {
  if (node) {
    int n = 0;
    node->FreeTree(n);
    delete node;
  }
}

// Max-heap on weight in an array, with the tie rules that fix the code lengths: a pushed node
// rises only past parents of strictly smaller weight; on pop the last node moves to the top and
// sinks, taking the right child only if strictly heavier than the left, and passing children of
// equal weight.
class NodeHeap {
public:
  explicit NodeHeap(size_t capacity) : m_a(new Huffman::Node*[capacity]) {}
  ~NodeHeap() {
    for (size_t i = 0; i < m_size; i++)
      DeleteTree(m_a[i]);
  }
  size_t Size() const { return m_size; }
  Huffman::Node* Top() const { return m_a[0]; }

  // The capacity is the number of leaves: the heap only shrinks after they are in.
  void Push(Huffman::Node* node) {
    size_t k = m_size++;
    m_a[k] = node;
    while (k > 0) {
      const size_t parent = (k - 1) / 2;
      if (!(m_a[parent]->weight < m_a[k]->weight))
        break;
      std::swap(m_a[parent], m_a[k]);
      k = parent;
    }
  }

  Huffman::Node* Pop() {
    std::swap(m_a[0], m_a[m_size - 1]);
    Huffman::Node* top = m_a[--m_size];
    size_t k = 0;
    for (;;) {
      const size_t left = 2 * k + 1;
      if (left >= m_size)
        break;
      size_t child = left;
      if (left + 1 < m_size && m_a[left + 1]->weight > m_a[left]->weight)
        child = left + 1;
      if (m_a[child]->weight < m_a[k]->weight)
        break;
      std::swap(m_a[k], m_a[child]);
      k = child;
    }
    return top;
  }

private:
  std::unique_ptr<Huffman::Node*[]> m_a;
  size_t m_size = 0;
};

} // namespace

// ---------------------------------------------------------------------------------------------

bool Huffman::Node::TreeToLUT(unsigned short depth, unsigned int code,
                              std::vector<CodeEntry>& codeTable) const {
  if (!child0) {
    if (symbol < 0 || (size_t)symbol >= codeTable.size())
      return false;
    codeTable[symbol] = CodeEntry(depth, code);
    return true;
  }
  if (depth >= 32 || !child1)
    return false;
  return child0->TreeToLUT(depth + 1, code << 1, codeTable) &&
         child1->TreeToLUT(depth + 1, (code << 1) + 1, codeTable);
}

void Huffman::Node::FreeTree(int& n) {
  if (child0) {
    child0->FreeTree(n);
    delete child0;
    child0 = nullptr;
    n--;
  }
  if (child1) {
    child1->FreeTree(n);
    delete child1;
    child1 = nullptr;
    n--;
  }
}

// ---------------------------------------------------------------------------------------------

bool Huffman::ComputeCodes(const std::vector<int>& histo) {
  if (histo.empty() || histo.size() >= (size_t)m_maxHistogramSize)
    return false;

  const int size = (int)histo.size();
  size_t numLeaves = 0;
  for (int c : histo)
    if (c > 0)
      numLeaves++;
  if (numLeaves < 2)
    return false;

  m_codeTable.assign(size, CodeEntry(0, 0));

  NodeHeap heap(numLeaves); // owns the nodes still in it, also when an allocation throws
  for (int i = 0; i < size; i++)
    if (histo[i] > 0)
      heap.Push(new Node((short)i, -(int64_t)histo[i]));

  while (heap.Size() > 1) {
    Node* child0 = heap.Pop();
    Node* child1 = heap.Pop();
    Node* parent = nullptr;
    try {
      parent = new Node(child0, child1);
    } catch (...) {
      DeleteTree(child0);
      DeleteTree(child1);
      throw;
    }
    heap.Push(parent);
  }

  if (!heap.Top()->TreeToLUT(0, 0, m_codeTable))
    return false; // a code would exceed 32 bits; the heap frees the tree

  return ConvertCodesToCanonical();
}

bool Huffman::ConvertCodesToCanonical() {
  const int64_t size = (int64_t)m_codeTable.size();
  // key = length * size - symbol, largest first: longest codes first, lower symbols first
  std::vector<std::pair<int64_t, int>> keys;
  keys.reserve(m_codeTable.size());
  for (int64_t i = 0; i < size; i++)
    if (m_codeTable[i].first > 0)
      keys.push_back({m_codeTable[i].first * size - i, (int)i});
  if (keys.empty())
    return true;
  std::sort(keys.begin(), keys.end(),
            [](const std::pair<int64_t, int>& a, const std::pair<int64_t, int>& b) {
              return a.first > b.first;
            });

  unsigned int code = 0;
  int prevLen = m_codeTable[keys[0].second].first;
  for (const auto& k : keys) {
    CodeEntry& e = m_codeTable[k.second];
    const int shift = prevLen - e.first;
    code = shift < 32 ? code >> shift : 0;
    e.second = code++;
    prevLen = e.first;
  }
  return true;
}

bool Huffman::SetCodes(const std::vector<CodeEntry>& codeTable) {
  if (codeTable.empty() || codeTable.size() >= (size_t)m_maxHistogramSize)
    return false;
  m_codeTable = codeTable;
  return true;
}

bool Huffman::GetRange(int& i0, int& i1, int& maxCodeLength) const {
  if (m_codeTable.empty() || m_codeTable.size() >= (size_t)m_maxHistogramSize)
    return false;

  const int size = (int)m_codeTable.size();
  int first = 0;
  while (first < size && m_codeTable[first].first == 0)
    first++;
  int last = size - 1;
  while (last >= 0 && m_codeTable[last].first == 0)
    last--;
  int j0 = first, j1 = last + 1;
  if (j0 >= j1)
    return false;

  // The longest run of unused symbols (the first of equally long runs); when it is longer than
  // the unused ends together, the range wraps around it.
  int runStart = 0, runLen = 0;
  for (int j = 0; j < size;) {
    if (m_codeTable[j].first != 0) {
      j++;
      continue;
    }
    int k = j;
    while (k < size && m_codeTable[k].first == 0)
      k++;
    if (k - j > runLen) {
      runLen = k - j;
      runStart = j;
    }
    j = k;
  }
  if (size - runLen < j1 - j0) {
    j0 = runStart + runLen;
    j1 = size + runStart;
  }
  if (j0 >= j1)
    return false;

  int maxLen = 0;
  for (int k = j0; k < j1; k++)
    maxLen = std::max(maxLen, (int)m_codeTable[CyclicIndex(k)].first);
  if (maxLen < 1 || maxLen > 32)
    return false;

  i0 = j0;
  i1 = j1;
  maxCodeLength = maxLen;
  return true;
}

bool Huffman::ComputeNumBytesCodeTable(int& byteCount) const {
  int i0 = 0, i1 = 0, maxLen = 0;
  if (!GetRange(i0, i1, maxLen))
    return false;

  const uint64_t n = (uint64_t)(i1 - i0);
  uint64_t sumLen = 0;
  for (int k = i0; k < i1; k++)
    sumLen += m_codeTable[CyclicIndex(k)].first;

  const uint64_t lengthsBlock = BitStuffer2::ComputeNumBytesNeededSimple(n, (unsigned int)maxLen);
  const uint64_t total = 16 + lengthsBlock + 4 * ((sumLen + 31) >> 5);
  if (total > (uint64_t)INT_MAX)
    return false;
  byteCount = (int)total;
  return true;
}

bool Huffman::ComputeCompressedSize(const std::vector<int>& histo, int& byteCount,
                                    double& avgBitsPerSymbol) const {
  if (histo.empty() || histo.size() >= (size_t)m_maxHistogramSize)
    return false;

  int tableBytes = 0;
  if (!ComputeNumBytesCodeTable(tableBytes))
    return false;

  // 64-bit sums: a band's symbol count may exceed 2^31
  uint64_t numBits = 0, numSymbols = 0;
  for (size_t i = 0; i < histo.size(); i++) {
    if (histo[i] <= 0)
      continue;
    if (i >= m_codeTable.size() || m_codeTable[i].first == 0)
      return false; // a counted symbol without a code could not be written
    numBits += (uint64_t)histo[i] * m_codeTable[i].first;
    numSymbols += (uint64_t)histo[i];
  }
  if (numSymbols == 0)
    return false;

  // code table, the coded words, one padding word
  const uint64_t total = (uint64_t)tableBytes + 4 * ((numBits + 31) >> 5) + 4;
  if (total > (uint64_t)INT_MAX)
    return false; // does not fit the blob's size field: no Huffman coding for this band

  byteCount = (int)total;
  avgBitsPerSymbol = 8.0 * (double)total / (double)numSymbols;
  return true;
}

// ---------------------------------------------------------------------------------------------

bool Huffman::WriteCodeTable(Byte** ppByte, int version) const {
  if (!ppByte || !*ppByte)
    return false;
  int i0 = 0, i1 = 0, maxLen = 0;
  if (!GetRange(i0, i1, maxLen))
    return false;

  std::vector<unsigned int> lengths(i1 - i0);
  for (int k = i0; k < i1; k++)
    lengths[k - i0] = m_codeTable[CyclicIndex(k)].first;

  Byte* p = *ppByte;
  WriteLE<uint32_t>(p, 4); // table version
  WriteLE<uint32_t>(p + 4, (unsigned int)m_codeTable.size());
  WriteLE<uint32_t>(p + 8, (unsigned int)i0);
  WriteLE<uint32_t>(p + 12, (unsigned int)i1);
  p += 16;

  BitStuffer2 bitStuffer2;
  if (!bitStuffer2.EncodeSimple(&p, lengths, version))
    return false;
  if (!BitStuffCodes(&p, i0, i1))
    return false;

  *ppByte = p;
  return true;
}

bool Huffman::BitStuffCodes(Byte** ppByte, int i0, int i1) const {
  if (!ppByte || !*ppByte)
    return false;

  const int size = (int)m_codeTable.size();
  MsbWordWriter writer(*ppByte);
  for (int k = i0; k < i1; k++) {
    const int i = CyclicIndex(k);
    if (i < 0 || i >= size)
      return false;
    const int len = m_codeTable[i].first;
    if (len == 0)
      continue;
    if (len > 32)
      return false;
    writer.Put(m_codeTable[i].second, len);
  }
  *ppByte = writer.FinishWord(); // the last word whole
  return true;
}

bool Huffman::ReadCodeTable(const Byte** ppByte, uint64_t& nBytesRemaining, int version) {
  if (!ppByte || !*ppByte || nBytesRemaining < 16)
    return false;

  try {
    const Byte* p = *ppByte;
    uint64_t remaining = nBytesRemaining;

    const int tableVersion = ReadLE<int>(p);
    const int size = ReadLE<int>(p + 4);
    const int i0 = ReadLE<int>(p + 8);
    const int i1 = ReadLE<int>(p + 12);
    p += 16;
    remaining -= 16;

    auto cyclic = [size](int i) { return i < size ? i : i - size; };
    if (tableVersion < 2 || size < 0 || i0 < 0 || i0 >= i1 || size > m_maxHistogramSize ||
        cyclic(i0) >= size || cyclic(i1 - 1) >= size)
      return false;

    const int n = i1 - i0; // below 2 * size
    std::vector<unsigned int> lengths(n, 0);
    BitStuffer2 bitStuffer2;
    if (!bitStuffer2.Decode(&p, remaining, lengths, (uint64_t)n, version) ||
        lengths.size() != (size_t)n)
      return false;

    // Refuse a length above 32 before it is narrowed to 16 bits.
    for (unsigned int len : lengths)
      if (len > 32)
        return false;

    m_codeTable.assign(size, CodeEntry(0, 0));
    for (int k = i0; k < i1; k++)
      m_codeTable[cyclic(k)].first = (unsigned short)lengths[k - i0];

    if (!BitUnStuffCodes(&p, remaining, i0, i1))
      return false;

    *ppByte = p;
    nBytesRemaining = remaining;
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool Huffman::BitUnStuffCodes(const Byte** ppByte, uint64_t& nBytesRemaining, int i0, int i1) {
  if (!ppByte || !*ppByte)
    return false;

  const Byte* p = *ppByte;
  const int size = (int)m_codeTable.size();
  uint64_t wordIdx = 0;
  int bitPos = 0; // bits consumed from the current word, from the top
  for (int k = i0; k < i1; k++) {
    const int i = CyclicIndex(k);
    if (i < 0 || i >= size)
      return false;
    const int len = m_codeTable[i].first;
    if (len == 0)
      continue;

    const uint64_t offset = 4 * wordIdx;
    if (offset > nBytesRemaining || nBytesRemaining - offset < 4 || len > 32)
      return false;
    const uint64_t w0 = ReadLE<uint32_t>(p + offset);
    uint64_t code;
    if (bitPos + len <= 32) {
      code = (w0 >> (32 - bitPos - len)) & LowMask(len);
    } else {
      if (nBytesRemaining - offset < 8)
        return false;
      const uint64_t both = (w0 << 32) | ReadLE<uint32_t>(p + offset + 4);
      code = (both >> (64 - bitPos - len)) & LowMask(len);
    }
    m_codeTable[i].second = (unsigned int)code;

    bitPos += len;
    if (bitPos >= 32) {
      bitPos -= 32;
      wordIdx++;
    }
  }

  const uint64_t numBytes = 4 * (wordIdx + (bitPos > 0 ? 1 : 0));
  if (numBytes > nBytesRemaining)
    return false;
  *ppByte = p + numBytes;
  nBytesRemaining -= numBytes;
  return true;
}

// ---------------------------------------------------------------------------------------------

bool Huffman::BuildTreeFromCodes(int& lutBitsUsed) {
  int i0 = 0, i1 = 0, maxLen = 0;
  if (!GetRange(i0, i1, maxLen))
    return false;

  const int numBitsLut = std::min(maxLen, m_maxLutBits);
  m_lutBitsBuilt = 0;
  m_decodeLut.assign((size_t)1 << numBitsLut, std::pair<short, short>(-1, -1));
  m_lutBitsBuilt = numBitsLut;

  // Short codes fill every lookup entry that starts with them; for long codes find the leading
  // zero bits they all share (canonical codes give the longest codes the smallest values).
  int minLeadingZeros = 32;
  for (int k = i0; k < i1; k++) {
    const int i = CyclicIndex(k);
    const int len = m_codeTable[i].first;
    if (len == 0)
      continue;
    const unsigned int code = (unsigned int)(m_codeTable[i].second & LowMask(len));
    if (len <= numBitsLut) {
      const int shift = numBitsLut - len;
      const unsigned int base = code << shift;
      const std::pair<short, short> entry((short)len, (short)i);
      for (unsigned int j = 0; j < (1u << shift); j++)
        m_decodeLut[base | j] = entry;
    } else {
      const int leadingZeros = len - std::max(1, BitStuffer2::NumBits(code));
      minLeadingZeros = std::min(minLeadingZeros, leadingZeros);
    }
  }

  // Up to five codes per 12-bit window, each taken while it ends within the window (a lookup
  // of the window's remaining bits, zero-filled, is exact when the code found is no longer
  // than them).
  m_multiLut.assign((size_t)1 << kMaxLutBits, 0);
  for (unsigned int idx = 0; idx < (1u << kMaxLutBits); idx++) {
    uint64_t e = 0;
    int total = 0, count = 0, len0 = 0;
    while (count < 5) {
      const unsigned int bits = (idx << total) & ((1u << kMaxLutBits) - 1);
      const std::pair<short, short> next = m_decodeLut[bits >> (kMaxLutBits - numBitsLut)];
      if (next.first < 0 || next.first > kMaxLutBits - total)
        break;
      e |= (uint64_t)(next.second & 0xFF) << (8 * count);
      if (count == 0)
        len0 = next.first;
      total += next.first;
      count++;
    }
    m_multiLut[idx] = e | ((uint64_t)count << 40) | ((uint64_t)len0 << 44) |
                      ((uint64_t)total << 60);
  }

  ClearTree();
  if (maxLen <= m_maxLutBits) {
    m_treeSkipBits = 0;
    lutBitsUsed = numBitsLut;
    return true;
  }

  m_treeSkipBits = minLeadingZeros;
  m_root = new Node((short)-1, 0);
  for (int k = i0; k < i1; k++) {
    const int i = CyclicIndex(k);
    const int len = m_codeTable[i].first;
    if (len <= numBitsLut)
      continue;
    const unsigned int code = (unsigned int)(m_codeTable[i].second & LowMask(len));
    Node* node = m_root;
    for (int bit = len - m_treeSkipBits - 1; bit >= 0; bit--) {
      Node*& child = ((code >> bit) & 1) ? node->child1 : node->child0;
      if (!child)
        child = new Node((short)-1, 0);
      node = child;
    }
    node->symbol = (short)i;
  }

  lutBitsUsed = numBitsLut;
  return true;
}

bool Huffman::DecodeSymbol(const Byte** ppWord, uint64_t& nBytesRemaining, int& bitPos,
                           int lutBitsUsed, int& symbol) const {
  if (!ppWord || !*ppWord || bitPos < 0 || bitPos >= 32 || nBytesRemaining < 4)
    return false;
  if (lutBitsUsed < 1 || lutBitsUsed > m_maxLutBits ||
      m_decodeLut.size() != ((size_t)1 << lutBitsUsed))
    return false;

  const Byte* p = *ppWord;
  uint64_t remaining = nBytesRemaining;
  int pos = bitPos;

  // Peek lutBitsUsed bits, from the next word too when they cross the word's end.
  const uint64_t w0 = ReadLE<uint32_t>(p);
  unsigned int bits;
  if (pos + lutBitsUsed <= 32) {
    bits = (unsigned int)((w0 >> (32 - pos - lutBitsUsed)) & LowMask(lutBitsUsed));
  } else {
    if (remaining < 8)
      return false;
    const uint64_t both = (w0 << 32) | ReadLE<uint32_t>(p + 4);
    bits = (unsigned int)((both >> (64 - pos - lutBitsUsed)) & LowMask(lutBitsUsed));
  }

  const std::pair<short, short>& entry = m_decodeLut[bits];
  if (entry.first >= 0) {
    pos += entry.first;
    if (pos >= 32) {
      pos -= 32;
      p += 4;
      remaining -= 4;
    }
    symbol = entry.second;
  } else {
    // A long code: skip the leading bits all long codes share, then walk the tree bit by bit.
    if (!m_root)
      return false;
    pos += m_treeSkipBits;
    if (pos >= 32) {
      if (remaining < 8)
        return false;
      pos -= 32;
      p += 4;
      remaining -= 4;
    }
    const Node* node = m_root;
    for (;;) {
      const int bit = (ReadLE<uint32_t>(p) >> (31 - pos)) & 1;
      if (++pos == 32) {
        pos = 0;
        p += 4;
        remaining -= 4;
      }
      node = bit ? node->child1 : node->child0;
      if (!node)
        return false;
      if (node->symbol >= 0)
        break;
      if (remaining < 4)
        return false;
    }
    symbol = node->symbol;
  }

  *ppWord = p;
  nBytesRemaining = remaining;
  bitPos = pos;
  return true;
}

int64_t Huffman::DecodeSymbols(const Byte** ppWord, uint64_t& nBytesRemaining, int& bitPos,
                               int lutBitsUsed, int offset, Byte* out, int64_t count) const {
  if (!ppWord)
    return 0;
  const Byte* p = *ppWord;
  uint64_t remaining = nBytesRemaining;
  int pos = bitPos;
  const bool lutReady = lutBitsUsed == m_lutBitsBuilt && lutBitsUsed > 0 &&
                        m_multiLut.size() == ((size_t)1 << kMaxLutBits);
  const uint64_t* lut = m_multiLut.data();
  const uint64_t kHigh = 0x8080808080808080ull;
  const uint64_t offsets = (uint64_t)(Byte)offset * 0x0101010101010101ull;
  int64_t k = 0;
  while (k < count) {
    if (lutReady && p && (unsigned int)pos < 32 && remaining >= 16) {
      // buf holds the stream from the current bit on at its top, avail bits of it (32 or more
      // before each lookup, so the longest lookup code fits); the word at p + 4 * nextWord,
      // the first not in buf, comes in when fewer than 32 remain. The words up to lastWord + 1
      // lie within the data: the loop runs while the current word is at most lastWord, and
      // there 16 bytes or more remain from it.
      const uint64_t lastWord = (remaining - 16) / 4;
      uint64_t buf = ((((uint64_t)ReadLE<uint32_t>(p)) << 32) | ReadLE<uint32_t>(p + 4)) << pos;
      int avail = 64 - pos;
      uint64_t nextWord = 2;
      // The window of the next lookup: a lookup takes at most 12 bits, so 20 or more of buf
      // remain after it, and the refill lands below them; the window comes from the shifted
      // buf before the refill is merged, which keeps the refill out of the chain of lookups.
      uint64_t window = buf >> (64 - kMaxLutBits);
      while (k < count && nextWord <= lastWord + 1) {
        const uint64_t e = lut[window];
        const int n = (int)(e >> 40) & 7;
        if (n == 0)
          break;
        int len;
        if (count - k >= 8) { // the eight bytes stored lie within out
          const uint64_t x = e & 0xFFFFFFFFFFull;
          // Bytewise x - offset, without borrows between the bytes.
          const uint64_t d = ((x | kHigh) - (offsets & ~kHigh)) ^ ((x ^ ~offsets) & kHigh);
          WriteLE<uint64_t>(out + k, d);
          k += n;
          len = (int)(e >> 60);
        } else {
          out[k++] = (Byte)((unsigned int)e - offset);
          len = (int)(e >> 44) & 15;
        }
        buf <<= len;
        window = buf >> (64 - kMaxLutBits);
        avail -= len;
        // The next word is read whether or not it is needed, and taken without a branch.
        const uint64_t next = (uint64_t)ReadLE<uint32_t>(p + 4 * nextWord) << ((32 - avail) & 63);
        const bool refill = avail < 32;
        buf |= refill ? next : 0;
        avail += refill ? 32 : 0;
        nextWord += refill ? 1 : 0;
      }
      const uint64_t used = 32 * nextWord - (uint64_t)avail;
      p += 4 * (used >> 5);
      remaining -= 4 * (used >> 5);
      pos = (int)(used & 31);
      if (k == count)
        break;
    }
    int symbol;
    if (!DecodeSymbol(&p, remaining, pos, lutBitsUsed, symbol))
      break;
    out[k++] = (Byte)(symbol - offset);
  }
  *ppWord = p;
  nBytesRemaining = remaining;
  bitPos = pos;
  return k;
}

void Huffman::ClearTree() {
  DeleteTree(m_root);
  m_root = nullptr;
}

void Huffman::Clear() {
  m_codeTable.clear();
  m_decodeLut.clear();
  m_multiLut.clear();
  m_lutBitsBuilt = 0;
  ClearTree();
}

} // namespace RavuNS
