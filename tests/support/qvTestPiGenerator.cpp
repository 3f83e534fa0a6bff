// Fixed-point pi by Machin's formula. Numbers are arrays of 32-bit limbs, limb 0
// the integer part and limbs 1.. the fraction, most significant first.
#include "qvTestPiTables.h"

namespace korvex::testclient {
namespace {

using Limbs = std::vector<std::uint32_t>;

// x /= d, in place; answers true while x is not zero. `first` skips limbs that
// are already zero (the powers shrink from the top).
bool DivideSmall(Limbs& x, std::uint32_t d, std::size_t& first) {
    std::uint64_t rest = 0;
    bool nonZero = false;
    for (std::size_t i = first; i < x.size(); ++i) {
        std::uint64_t cur = (rest << 32) | x[i];
        x[i] = static_cast<std::uint32_t>(cur / d);
        rest = cur % d;
        if (x[i] != 0) nonZero = true;
    }
    while (first < x.size() && x[first] == 0) ++first;
    return nonZero;
}

void Add(Limbs& acc, const Limbs& y) {
    std::uint64_t carry = 0;
    for (std::size_t i = acc.size(); i-- > 0;) {
        std::uint64_t s = static_cast<std::uint64_t>(acc[i]) + y[i] + carry;
        acc[i] = static_cast<std::uint32_t>(s);
        carry = s >> 32;
    }
}

void Subtract(Limbs& acc, const Limbs& y) {
    std::int64_t borrow = 0;
    for (std::size_t i = acc.size(); i-- > 0;) {
        std::int64_t s = static_cast<std::int64_t>(acc[i]) - y[i] - borrow;
        borrow = s < 0 ? 1 : 0;
        acc[i] = static_cast<std::uint32_t>(s + (borrow << 32));
    }
}

void MultiplySmall(Limbs& x, std::uint32_t m) {
    std::uint64_t carry = 0;
    for (std::size_t i = x.size(); i-- > 0;) {
        std::uint64_t p = static_cast<std::uint64_t>(x[i]) * m + carry;
        x[i] = static_cast<std::uint32_t>(p);
        carry = p >> 32;
    }
}

// atan(1/x) = sum over k of (-1)^k / ((2k+1) x^(2k+1)).
Limbs ArcTanInverse(std::uint32_t x, std::size_t limbs) {
    Limbs sum(limbs, 0), power(limbs, 0), term(limbs, 0);
    power[0] = 1;
    std::size_t first = 0;
    DivideSmall(power, x, first);
    const std::uint32_t xx = x * x;
    for (std::uint32_t k = 0;; ++k) {
        term = power;
        std::size_t termFirst = first;
        DivideSmall(term, 2 * k + 1, termFirst);
        if (k % 2 == 0)
            Add(sum, term);
        else
            Subtract(sum, term);
        if (!DivideSmall(power, xx, first)) break;
    }
    return sum;
}

}  // namespace

std::vector<std::uint32_t> ComputePiFractionWords(std::size_t count) {
    // Every truncated division loses under one unit of the last limb; four
    // guard limbs absorb far more terms than the series has.
    const std::size_t limbs = 1 + count + 4;
    Limbs pi = ArcTanInverse(5, limbs);
    MultiplySmall(pi, 4);
    Subtract(pi, ArcTanInverse(239, limbs));
    MultiplySmall(pi, 4);
    return std::vector<std::uint32_t>(pi.begin() + 1, pi.begin() + 1 + static_cast<std::ptrdiff_t>(count));
}

}  // namespace korvex::testclient
