/* A small native library for the tests and the bench of library calls made
   by scripts. Every function counts its calls, so a test can tell that a call
   the engine refused never reached native code. */
#include <fenv.h>
#include <stddef.h>
#include <string.h>

static int calls;

int ks_calls(void) { return calls; }
void ks_reset(void) { calls = 0; }

int ks_add(int a, int b) { ++calls; return a + b; }
short ks_neg16(short a) { ++calls; return (short)-a; }
unsigned char ks_not8(unsigned char a) { ++calls; return (unsigned char)~a; }
long long ks_mul64(long long a, long long b) { ++calls; return a * b; }
/* Each argument at its own weight, so a value in the wrong place shows: six
   fit the integer registers, the seventh goes on the stack. */
long long ks_weigh6(int a, short b, unsigned char c, long long d, const char* s, unsigned int f) {
    ++calls;
    return a + 10LL * b + 100LL * c + 1000LL * d + 10000LL * (long long)strlen(s) + 100000LL * f;
}
long long ks_weigh7(int a, int b, int c, int d, int e, int f, int g) {
    ++calls;
    return a + 10LL * b + 100LL * c + 1000LL * d + 10000LL * e + 100000LL * f + 1000000LL * g;
}
float ks_half(float x) { ++calls; return x / 2; }
double ks_mix(int a, double b, long double c) { ++calls; return a + b + (double)c; }
long double ks_third(long double x) { ++calls; return x / 3; }

/* Open arrays: the elements, then the highest index. */
int ks_sum(const int* items, int high) {
    ++calls;
    int s = 0;
    for (int i = 0; i <= high; ++i) s += items[i];
    return s;
}
void ks_squares(int* items, int high) {
    ++calls;
    for (int i = 0; i <= high; ++i) items[i] = i * i;
}

/* Records arrive by address, packed as the engine packs them. */
struct __attribute__((packed)) ks_pair { int a; double b; };
double ks_pair_sum(const struct ks_pair* p) { ++calls; return p->a + p->b; }
void ks_pair_swap(struct ks_pair* p) { ++calls; int a = p->a; p->a = (int)p->b; p->b = a; }

void ks_inc(int* p) { ++calls; ++*p; }
void ks_twice(double* p) { ++calls; *p *= 2; }

size_t ks_len(const char* s) { ++calls; return strlen(s); }
/* Changes the characters it was given: the script's string must not change. */
void ks_scribble(char* s) { ++calls; if (*s) s[0] = '#'; }
int ks_wlen(const unsigned short* s) { ++calls; int n = 0; while (s[n]) ++n; return n; }
const char* ks_greeting(int which) { ++calls; return which ? "hello" : NULL; }

unsigned char ks_set_union(unsigned char a, unsigned char b) { ++calls; return a | b; }
unsigned int ks_set_bytes(const unsigned char* set) { ++calls; return set[0] + set[4] * 256u; }

/* Leaves the floating-point environment changed: the engine restores it. */
int ks_round_upward(void) { ++calls; return fesetround(FE_UPWARD); }
