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
#if defined(__x86_64__) || defined(__i386__)
        asm volatile("fnstcw %0" : "=m"(c.FX87));
        asm volatile("stmxcsr %0" : "=m"(c.FMxcsr));
#else
        std::fegetenv(&c.FEnv);
#endif
        return c;
    }

    // Back to the saved modes (a cheap comparison when nothing changed).
    void Restore() const {
#if defined(__x86_64__) || defined(__i386__)
        FloatControl now = Save();
        if (now.FX87 != FX87) asm volatile("fldcw %0" : : "m"(FX87));
        if (now.FMxcsr != FMxcsr) asm volatile("ldmxcsr %0" : : "m"(FMxcsr));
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
