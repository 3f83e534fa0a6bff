#include <cstdio>

int main() {
    std::puts("qvServer Korvex");
    return 0;
}
