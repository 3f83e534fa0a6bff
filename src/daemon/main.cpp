#include <cstdio>

#include "core/MySqlWriter.h"

int main() {
    std::puts("qvServer Korvex");
    korvex::RegisterMySqlWriter();
    return 0;
}
