// Raster images of the legacy format: an abstract root and a typed image that
// owns a row-major array of pixel records.
#pragma once

#include <cstring>
#include <new>
#include <string>

#include "Defines.h"

namespace RavuNS {

// Classes with virtual methods export their type records (RTTI) by name.
class RAVU_CLASS Image {
public:
  virtual ~Image() = default;
  virtual std::string getTypeString() const = 0;
};

template <class Element> class RAVU_CLASS TImage : public Image {
public:
  TImage() = default;
  TImage(const TImage &other) : Image() { *this = other; }
  ~TImage() override { clear(); }

  // Copies type, size and pixels; an image without pixels is not copied. When the
  // array cannot be allocated the target is left empty.
  virtual TImage &operator=(const TImage &other);

  // Frees the pixels; the size becomes 0 x 0.
  virtual void clear() {
    delete[] data_;
    data_ = nullptr;
    width_ = 0;
    height_ = 0;
  }

  int getType() const { return type_; }
  int getWidth() const { return width_; }
  int getHeight() const { return height_; }
  const Element *getData() const { return data_; }
  Element *getData() { return data_; }

protected:
  // Allocates width x height pixels, uninitialised; false (and no pixels) when
  // the array cannot be had.
  bool allocate(int width, int height) {
    clear();
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    data_ = new (std::nothrow) Element[n];
    if (!data_)
      return false;
    width_ = width;
    height_ = height;
    return true;
  }

  int type_ = 0;
  int width_ = 0;  // columns
  int height_ = 0; // rows
  Element *data_ = nullptr;
};

template <class Element> TImage<Element> &TImage<Element>::operator=(const TImage &other) {
  if (this == &other || !other.data_ || other.width_ < 1 || other.height_ < 1)
    return *this;
  if (!data_ || width_ != other.width_ || height_ != other.height_) {
    if (!allocate(other.width_, other.height_))
      return *this;
  }
  memcpy(static_cast<void *>(data_), other.data_,
         static_cast<size_t>(other.width_) * static_cast<size_t>(other.height_) * sizeof(Element));
  type_ = other.type_;
  width_ = other.width_;
  height_ = other.height_;
  return *this;
}

} // namespace RavuNS
