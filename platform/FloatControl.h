// The floating-point control modes of the calling thread (rounding,
// precision, exception masks), saved around calls into foreign native code
// that may change them. On x86 these are the x87 control word and MXCSR
// (whose status flags come back with it); elsewhere the whole environment.
// Nothing in this program reads the x87 status flags, so they are left as the
// foreign code leaves them.
#pragma once

#include <cstdint>

#if !defined(__x86_64__) && !defined(__i386__)
#include <cfenv>
#endif

namespace korvex::platform {

class FloatControl {
public:
    static FloatControl Save() {
        FloatControl c;
        c.Capture();
        return c;
    }
    // Saves the current modes into this object. On x86 the stored words stay
    // where the store instructions put them until Restore reads them: a
    // caller that keeps the object in place (no copy right after the save)
    // does not wait for those slow stores.
    void Capture() {
#if defined(__x86_64__) || defined(__i386__)
        asm volatile("fnstcw %0" : "=m"(FX87));
        asm volatile("stmxcsr %0" : "=m"(FMxcsr));
#else
        std::fegetenv(&FEnv);
#endif
    }

    // Back to the saved modes, loaded whether or not they changed: loading
    // them is cheap where reading them is not (fnstcw and stmxcsr take
    // several nanoseconds on AMD cores), and loading the values they
    // already hold changes nothing.
    void Restore() const {
#if defined(__x86_64__) || defined(__i386__)
        asm volatile("fldcw %0" : : "m"(FX87));
        asm volatile("ldmxcsr %0" : : "m"(FMxcsr));
#else
        std::fesetenv(&FEnv);
#endif
    }

private:
#if defined(__x86_64__) || defined(__i386__)
    std::uint16_t FX87 = 0;
    std::uint32_t FMxcsr = 0;
#else
    std::fenv_t FEnv;
#endif
};

}  // namespace korvex::platform
