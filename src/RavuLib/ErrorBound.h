// How far a decoded value may lie from the value that was encoded: the error
// its band blob records, plus the rounding of the double arithmetic that
// restores it. The encoder keeps a quantized or difference slice only where
// every value it restores passes this test, and the round-trip checks hold
// decoded rasters to the same test.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace RavuNS {

// Spacing of the values of T at |z|: the gap to the next larger value; at the
// largest finite value and beyond it (infinities and NaN too) the gap below
// the largest value, so that the spacing is always finite.
template <class T> double SpacingAt(double z) {
  static_assert(std::is_floating_point_v<T>, "floating-point types only");
  constexpr T top = std::numeric_limits<T>::max();
  const double topGap = static_cast<double>(top) - static_cast<double>(std::nextafter(top, T(0)));
  const double a = std::fabs(z);
  if (!(a < static_cast<double>(top)))
    return topGap;
  const T t = static_cast<T>(a);
  if (!(t < top))
    return topGap;
  return static_cast<double>(std::nextafter(t, std::numeric_limits<T>::infinity())) -
         static_cast<double>(t);
}

// Whether restored stands for orig within the error maxZError: a NaN for a
// NaN, an infinity for the same infinity, and a finite value for a finite
// one, at most maxZError away plus the rounding allowance; an error of 0 asks
// for the value itself. The allowance is, for float, half the float spacing
// at the larger of the two (the reader rounds a double to float); for double,
// maxZError x 2^-50 plus 4 spacings at the larger of |orig| and magnitude,
// the largest finite magnitude among the band's valid values (the reader's
// sums run in double at that magnitude). Integers have no allowance.
template <class T>
bool WithinRecordedError(T orig, T restored, double maxZError, double magnitude) {
  const double o = static_cast<double>(orig), r = static_cast<double>(restored);
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(o))
      return std::isnan(r);
    if (r == o)
      return true;
    if (!std::isfinite(o) || !std::isfinite(r) || maxZError == 0)
      return false;
    const double err = std::fabs(r - o); // infinite only where the true error exceeds DBL_MAX
    if (err <= maxZError)
      return true;
    double allowance;
    if constexpr (std::is_same_v<T, float>)
      allowance = 0.5 * std::max(SpacingAt<float>(o), SpacingAt<float>(r));
    else
      allowance = maxZError * 0x1p-50 + 4 * SpacingAt<double>(std::max(std::fabs(o), magnitude));
    const double tol = maxZError + allowance;
    if (std::isfinite(err) && std::isfinite(tol))
      return err <= tol;
    // Near the top of the range: the same comparison at half scale, where
    // nothing overflows (what halving rounds away is nothing beside an error
    // or a distance beyond the largest double).
    return std::fabs(0.5 * r - 0.5 * o) <= 0.5 * maxZError + 0.5 * allowance;
  } else {
    (void)magnitude;
    return std::fabs(r - o) <= maxZError;
  }
}

} // namespace RavuNS
