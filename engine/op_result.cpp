#include "engine/op_result.h"

namespace {

constexpr int64_t kStatusModulus = 256;
// Stands in for a failure whose exit code is a multiple of 256.
constexpr int kFailureWrappedToZero = 1;

} // namespace

int ProcessExitStatus(int32_t exitCodeField)
{
    const int64_t exitCode = static_cast<int64_t>(exitCodeField) - 1;
    const int64_t status = ((exitCode % kStatusModulus) + kStatusModulus) % kStatusModulus;
    if (exitCode != 0 && status == 0)
        return kFailureWrappedToZero;
    return static_cast<int>(status);
}
