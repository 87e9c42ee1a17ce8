// The Arai-Agui-Nakajima 8-point inverse flow graph shared by the fast integer
// (jidctfst) and the floating-point (jidctflt) 8x8 inverse DCTs. Its inputs
// are coefficients already multiplied by the AAN scale factors (the
// manager's tables hold them), so four multiplications remain.
#ifndef DCTCODEC_JIDCTAAN_H
#define DCTCODEC_JIDCTAAN_H

// Arithmetic supplies the value type, add, sub and the four products:
// mul_1_414 (sqrt 2), mul_1_848 (2 cos(pi / 8)), mul_1_082 (2 (cos(pi / 8) -
// cos(3 pi / 8))) and mul_2_613 (2 (cos(pi / 8) + cos(3 pi / 8))). x[k] is frequency
// k; out[j] is position j. Every product takes a plain sum or difference of
// inputs, and no product feeds another: a lane arithmetic that wraps is exact
// as long as those multiplied sums are.
template <typename Arithmetic>
inline void aan_inverse_8(const typename Arithmetic::value x[8],
                          typename Arithmetic::value out[8]) {
  using A = Arithmetic;
  using V = typename Arithmetic::value;
  // Even part.
  const V t10 = A::add(x[0], x[4]), t11 = A::sub(x[0], x[4]);
  const V t13 = A::add(x[2], x[6]);
  const V t12 = A::sub(A::mul_1_414(A::sub(x[2], x[6])), t13);
  const V e0 = A::add(t10, t13), e3 = A::sub(t10, t13);
  const V e1 = A::add(t11, t12), e2 = A::sub(t11, t12);
  // Odd part.
  const V z13 = A::add(x[5], x[3]), z10 = A::sub(x[5], x[3]);
  const V z11 = A::add(x[1], x[7]), z12 = A::sub(x[1], x[7]);
  const V o7 = A::add(z11, z13);
  const V z5 = A::mul_1_848(A::add(z10, z12));
  const V o6 = A::sub(A::sub(z5, A::mul_2_613(z10)), o7);
  const V o5 = A::sub(A::mul_1_414(A::sub(z11, z13)), o6);
  const V o4 = A::sub(A::sub(z5, A::mul_1_082(z12)), o5);
  out[0] = A::add(e0, o7);
  out[7] = A::sub(e0, o7);
  out[1] = A::add(e1, o6);
  out[6] = A::sub(e1, o6);
  out[2] = A::add(e2, o5);
  out[5] = A::sub(e2, o5);
  out[3] = A::add(e3, o4);
  out[4] = A::sub(e3, o4);
}

#endif  // DCTCODEC_JIDCTAAN_H
