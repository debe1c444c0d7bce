// The vector path a run takes: the one a test build was made for, or else
// the widest that the processor has.
#include <gtest/gtest.h>

#include <iostream>

#include "simd.h"

namespace {

TEST(Simd, TheBuildsPathOrTheWidestThereIs) {
  const kel::Simd path = kel::simd();
  std::cout << "vector path: " << kel::simd_name(path) << "\n";
  EXPECT_TRUE(kel::simd_supported(path));
  EXPECT_TRUE(kel::simd_supported(kel::Simd::kScalar));
#if defined(KEL_SIMD_SCALAR)
  EXPECT_EQ(path, kel::Simd::kScalar);
#elif defined(KEL_SIMD_SSE2)
  EXPECT_EQ(path, kel::Simd::kSse2);
#elif defined(KEL_SIMD_AVX2)
  EXPECT_EQ(path, kel::Simd::kAvx2);
#else
  const kel::Simd widest = kel::simd_supported(kel::Simd::kAvx2)   ? kel::Simd::kAvx2
                           : kel::simd_supported(kel::Simd::kSse2) ? kel::Simd::kSse2
                                                                   : kel::Simd::kScalar;
  EXPECT_EQ(path, widest);
#endif
}

}  // namespace
